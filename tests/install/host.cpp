// A tiny host built against the installed package: it links Quillmere and
// evaluates one expression.
#include <cstdio>

#include "quillmere/quillmere.h"

int main() {
    VARIANT omitted;
    omitted.vt = VT_ERROR;
    omitted.scode = DISP_E_PARAMNOTFOUND;
    BSTR expression = SysAllocString(u"6 * 7");
    BSTR path = SysAllocString(u"");
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = PyEval(expression, &omitted, &omitted, path, &result);
    SysFreeString(expression);
    SysFreeString(path);
    std::printf("PyEval(\"6 * 7\") -> %ld\n", hr == S_OK && result.vt == VT_I4 ? static_cast<long>(result.lVal) : -1L);
    return hr == S_OK && result.lVal == 42 ? 0 : 1;
}
