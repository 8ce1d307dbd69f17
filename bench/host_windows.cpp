#include "host.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

// The DLL lies beside the benchmark program, in the first folder the loader searches.
void* ExportAddress(const char* name) {
    static const HMODULE library = [] {
        HMODULE loaded = LoadLibraryA(QUILLMERE_LIBRARY_PATH);
        if (!loaded) {
            std::fprintf(stderr, "cannot load %s: error %lu\n", QUILLMERE_LIBRARY_PATH, GetLastError());
            std::exit(1);
        }
        return loaded;
    }();
    FARPROC symbol = GetProcAddress(library, name);
    if (!symbol) {
        std::fprintf(stderr, "export %s not found\n", name);
        std::exit(1);
    }
    return reinterpret_cast<void*>(symbol);
}

}  // namespace bench
