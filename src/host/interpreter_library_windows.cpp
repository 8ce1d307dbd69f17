#include "host/interpreter_library.h"

namespace quillmere {

// The Windows loader resolves each DLL's imports from python311.dll itself:
// there is nothing to make visible.
void MakeInterpreterSymbolsGlobal() {}

}  // namespace quillmere
