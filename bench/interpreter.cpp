#include "interpreter.h"

#include "errors/pyref.h"
#include "host/startup.h"

namespace bench {

void StartInterpreter() {
    quillmere::StartInterpreter();
    // Kept: the internals' figures are measured on this thread alone.
    (void)PyGILState_Ensure();
}

}  // namespace bench
