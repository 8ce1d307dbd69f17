#include "host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

template <class F>
F Resolve(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        std::fprintf(stderr, "export %s not found\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(symbol);
}

Exports Load() {
    void* library = dlopen(QUILLMERE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", QUILLMERE_LIBRARY_PATH, dlerror());
        std::exit(1);
    }
    Exports exports{};
#define BENCH_RESOLVE_EXPORT(name) exports.name = Resolve<decltype(exports.name)>(library, #name);
    BENCH_EXPORT_NAMES(BENCH_RESOLVE_EXPORT)
#undef BENCH_RESOLVE_EXPORT
    return exports;
}

}  // namespace

const Exports& Quillmere() {
    static const Exports exports = Load();
    return exports;
}

void SetMissing(VARIANT& value) {
    VariantClear(&value);
    value.vt = VT_ERROR;
    value.scode = DISP_E_PARAMNOTFOUND;
}


void Require(HRESULT hr, const char* what) {
    if (hr == S_OK) return;
    std::fprintf(stderr, "benchmark setup failed: %s: %s\n", what, TakeErrorDescription().c_str());
    std::exit(1);
}

}  // namespace bench
