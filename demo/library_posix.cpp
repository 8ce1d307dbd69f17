/*
 * Finds, opens and searches a shared library through the POSIX dynamic loader.
 */
#include "library.h"

#include <dlfcn.h>

namespace demo {

std::string LibraryPath() {
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&LibraryPath), &self);
    std::string folder = self.dli_fname;
    folder = folder.substr(0, folder.find_last_of('/'));
    return folder + "/../lib/" QUILLMERE_LIBRARY_NAME;
}

void* OpenLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW makes unresolved symbols fail here, where the error can be reported, not at a later
    // call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) error = dlerror();
    return library;
}

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

}  // namespace demo
