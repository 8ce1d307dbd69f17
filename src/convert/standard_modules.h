// The standard library modules that conversions need (datetime, decimal),
// imported when a value first needs them rather than at start-up, which they
// would slow for every host. By then macro code may have replaced sys.path
// with folders that hold no standard library: the import is then tried again
// with the module path the interpreter started with.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// At start-up: keeps a copy of sys.path as it is then.
void RememberStartupModulePath();

// The module, imported if need be; raises PythonException when it cannot be.
PyObjectRef ImportStandardModule(const char* name);

}  // namespace quillmere
