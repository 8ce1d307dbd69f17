#include "host.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

Exports Load() {
    Exports exports{};
#define BENCH_RESOLVE_EXPORT(name) exports.name = reinterpret_cast<decltype(exports.name)>(ExportAddress(#name));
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

void MainModule(VARIANT& result) {
    VARIANT_BOOL reload = VARIANT_FALSE;
    Require(Quillmere().PyModule(Bstr(OLESTR("__main__")), &reload, Bstr(OLESTR("")), &result), "PyModule");
}

void HostArguments(std::initializer_list<const VARIANT*> values, VARIANT& result) {
    SAFEARRAY* items = SafeArrayCreateVector(VT_VARIANT, 1, static_cast<ULONG>(values.size()));
    LONG index = 1;
    // SafeArrayPutElement copies each value, an object with an AddRef.
    for (const VARIANT* value : values) {
        SafeArrayPutElement(items, &index, const_cast<VARIANT*>(value));
        ++index;
    }
    Require(Quillmere().PyTuple(&items, &result), "PyTuple");
    SafeArrayDestroy(items);
}

bool NumpyLoaded() {
    static const bool loaded = [] {
        Var present;
        Eval(OLESTR("np is not None"), present);
        return present.vt == VT_BOOL && present.boolVal != VARIANT_FALSE;
    }();
    return loaded;
}

PyObject* MainGlobal(const char* name) {
    PyObject* found = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), name);
    if (!found) Require(E_FAIL, name);
    return found;
}

}  // namespace bench
