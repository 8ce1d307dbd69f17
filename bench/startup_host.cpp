// The smallest host: loads the library as a host loads it, evaluates "1"
// once, checks the result and exits. scripts/bench times it as a process
// beside `python3.X -I -S -c 1`.
#include <dlfcn.h>

#include <cstdio>

#include "quillmere/quillmere.h"

int main() {
    void* library = dlopen(QUILLMERE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", QUILLMERE_LIBRARY_PATH, dlerror());
        return 1;
    }
    const auto eval = reinterpret_cast<decltype(&PyEval)>(dlsym(library, "PyEval"));
    if (!eval) return 1;
    VARIANT missing, result;
    VariantInit(&missing);
    VariantInit(&result);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    BSTR one = SysAllocString(OLESTR("1"));
    BSTR noPath = SysAllocString(OLESTR(""));
    const HRESULT hr = eval(one, &missing, &missing, noPath, &result);
    SysFreeString(one);
    SysFreeString(noPath);
    if (hr != S_OK || result.vt != VT_I4 || result.lVal != 1) {
        std::fprintf(stderr, "PyEval(\"1\") failed\n");
        return 1;
    }
    return 0;
}
