// The "Windows Console" stream: Python's sys.stdout, sys.stdin and sys.stderr,
// writing to and reading from the library's C standard streams.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// The readied type, built on first use. Raises PythonException if readying fails.
PyTypeObject* GetConsoleStreamType();

}  // namespace quillmere
