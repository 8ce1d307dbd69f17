// quillmere.use_environment: a virtual environment's (or an installation's)
// packages made importable in one call, with sys.prefix, sys.executable and
// multiprocessing's executable pointed at it.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// Defines the functions in the quillmere module's namespace.
void AddEnvironmentFunctions(PyObject* module);

}  // namespace quillmere
