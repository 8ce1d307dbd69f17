/*
 * Resolves the library's exports by name through dlopen and dlsym, ending the program with status
 * 1 when either fails.
 */
#include "host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

void* ExportAddress(const char* name) {
    // Loaded once, on the first call, and kept open so that returned addresses stay valid.
    static void* const library = [] {
        void* opened = dlopen(QUILLMERE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!opened) {
            std::fprintf(stderr, "cannot load %s: %s\n", QUILLMERE_LIBRARY_PATH, dlerror());
            std::exit(1);
        }
        return opened;
    }();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        std::fprintf(stderr, "export %s not found\n", name);
        std::exit(1);
    }
    return symbol;
}

}  // namespace bench
