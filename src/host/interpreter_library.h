// What start-up needs of the interpreter's library before the first call into
// it. How it is done differs by platform: one source file per platform
// implements this header.
#pragma once

namespace quillmere {

// Makes the interpreter library ready: on Linux its symbols are made visible
// to the extension modules, whatever binding the host loaded this library
// with; on Windows python311.dll is found and loaded and the library's imports
// from it are bound. Raises Exception with the reason when that fails.
void PrepareInterpreterLibrary();

}  // namespace quillmere
