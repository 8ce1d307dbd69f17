// Loading a library as a host does; what differs by platform lives in
// library_posix.cpp and library_windows.cpp.
#pragma once

#include <string>

namespace demo {

// Where the build put Quillmere for this program: lib/ beside bin/ on Linux,
// the program's own folder on Windows.
std::string LibraryPath();
// Null on failure, with the system's reason in `error`.
void* OpenLibrary(const std::string& path, std::string& error);
// Null when the library has no export of this name.
void* FindExport(void* library, const char* name);

}  // namespace demo
