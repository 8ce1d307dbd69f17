/*
 * Loads the library under test once, binds its exports into a table of function pointers, and
 * builds the setup helpers on that table. Exec and Eval reach it through Quillmere(), so the first
 * use triggers the load. Setup failures print to stderr and exit instead of returning, so callers
 * have nothing to check.
 */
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
// For PyEval this looks up the string "PyEval" and casts the address to the type of
// exports.PyEval, so member and symbol names cannot drift apart.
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
    // Releases what the value held, so it must already be an initialized VARIANT.
    VariantClear(&value);
    value.vt = VT_ERROR;
    value.scode = DISP_E_PARAMNOTFOUND;
}

void Require(HRESULT hr, const char* what) {
    // Other success codes, S_FALSE among them, end the program too.
    if (hr == S_OK) return;
    std::fprintf(stderr, "benchmark setup failed: %s: %s\n", what, TakeErrorDescription().c_str());
    std::exit(1);
}

void Exec(std::basic_string_view<OLECHAR> code) {
    Var missing;
    SetMissing(missing);
    Require(Quillmere().PyExec(Bstr(code), &missing, &missing, Bstr(OLESTR(""))), Utf8(code).c_str());
}

void Eval(std::basic_string_view<OLECHAR> expression, VARIANT& result) {
    Var missing;
    SetMissing(missing);
    Require(Quillmere().PyEval(Bstr(expression), &missing, &missing, Bstr(OLESTR("")), &result),
            Utf8(expression).c_str());
}

PyObject* MainGlobal(const char* name) {
    PyObject* found = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), name);
    if (!found) Require(E_FAIL, name);
    return found;
}

}  // namespace bench
