/*
 * Finds the library beside the running executable, then opens and searches it through the Windows
 * loader.
 */
#include "library.h"

#include <windows.h>

namespace demo {

std::string LibraryPath() {
    char path[MAX_PATH];
    // A null module stands for the executable of the process; the length returned leaves out the
    // terminator.
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    folder = folder.substr(0, folder.find_last_of("\\/"));
    return folder + "\\" QUILLMERE_LIBRARY_NAME;
}

void* OpenLibrary(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library) error = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace demo
