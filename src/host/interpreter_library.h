// What start-up needs of the interpreter's library. How it is done differs by
// platform: one source file per platform implements this header.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// Makes the interpreter library ready before the first call into it: on Linux
// its symbols are made visible to the extension modules, whatever binding the
// host loaded this library with; on Windows python311.dll is found and loaded
// and the library's imports from it are bound. Raises Exception with the
// reason when that fails.
void PrepareInterpreterLibrary();

// Whether the interpreter's functions may be called: always on Linux, where
// the library links libpython; on Windows once PrepareInterpreterLibrary has
// found and bound python311.dll (before, or without one, every call into it
// would raise a structured exception in the host).
bool InterpreterLibraryReady() noexcept;

// Points `config` at the installation of the interpreter library actually
// loaded, never at what PATH or the working directory hold: its home (the
// standard library, sys.prefix) and its own python3.X as the executable.
// `executableExists` tells whether that executable is there: when it is not,
// sys.executable is to be made empty after start-up.
PyStatus UseLoadedInstallation(PyConfig& config, bool& executableExists);

}  // namespace quillmere
