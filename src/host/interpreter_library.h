// What start-up needs of the loaded interpreter library. How it is done differs
// by platform: one source file per platform implements this header.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// Extension modules of the standard library expect the interpreter's symbols
// to be visible to them, whatever binding the host loaded this library with.
void MakeInterpreterSymbolsGlobal();

// Points `config` at the installation of the interpreter library actually
// loaded, never at what PATH or the working directory hold: its home (the
// standard library, sys.prefix) and its own python3.11 as the executable.
// `executableExists` tells whether that executable is there: when it is not,
// sys.executable is to be made empty after start-up.
PyStatus UseLoadedInstallation(PyConfig& config, bool& executableExists);

}  // namespace quillmere
