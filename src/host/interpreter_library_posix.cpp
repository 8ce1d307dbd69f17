#include "host/interpreter_library.h"

#include <Python.h>
#include <dlfcn.h>

namespace quillmere {

// Extension modules are not linked against libpython: they expect its symbols
// to be global. A host may have loaded this library with local binding, so make
// them global ourselves.
void PrepareInterpreterLibrary() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &info) || !info.dli_fname) return;
    // The handle is kept for the life of the process, like the interpreter.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
}

}  // namespace quillmere
