// quickstart.cpp: a complete host. Evaluates an expression, calls a function
// of a module with arguments from a host array, and reads a failure.
#include <cstdio>
#include <string>

#include "quillmere/quillmere.h"

// Ownership: arguments are borrowed (free what you allocate); a result VARIANT
// is yours (VariantInit before, VariantClear after); so are the error object
// from GetErrorInfo (Release) and its description (SysFreeString).
std::string ErrorText() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "(no error object)";
    BSTR text = nullptr;
    info->GetDescription(&text);
    info->Release();
    std::string ascii(text, text + SysStringLen(text));  // enough for this example
    SysFreeString(text);
    return ascii;
}

int main() {
    VARIANT omitted;  // an optional argument left out, as VBA marks it
    VariantInit(&omitted);
    omitted.vt = VT_ERROR;
    omitted.scode = DISP_E_PARAMNOTFOUND;
    VARIANT answer, module, args, mean;
    for (VARIANT* v : {&answer, &module, &args, &mean}) VariantInit(v);

    BSTR text = SysAllocString(OLESTR("6 * 7"));
    if (PyEval(text, &omitted, &omitted, nullptr, &answer) == S_OK) std::printf("6 * 7 = %d\n", int(answer.lVal));
    SysFreeString(text);

    VARIANT data;  // [1.5, 3.0, 4.5], as the one item of the arguments' array
    VariantInit(&data);
    data.vt = VT_ARRAY | VT_R8;
    data.parray = SafeArrayCreateVector(VT_R8, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        double x = 1.5 * (i + 1);
        SafeArrayPutElement(data.parray, &i, &x);
    }
    SAFEARRAY* values = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG first = 0;
    SafeArrayPutElement(values, &first, &data);  // stores a copy
    VariantClear(&data);
    BSTR name = SysAllocString(OLESTR("statistics")), function = SysAllocString(OLESTR("mean"));
    VARIANT_BOOL reload = VARIANT_FALSE;
    if (PyModule(name, &reload, nullptr, &module) == S_OK && PyTuple(&values, &args) == S_OK &&
        PyCall(&module, function, &args, &omitted, VARIANT_FALSE, &mean) == S_OK)
        std::printf("statistics.mean([1.5, 3.0, 4.5]) = %g\n", mean.dblVal);
    SysFreeString(name);
    SysFreeString(function);
    SafeArrayDestroy(values);

    text = SysAllocString(OLESTR("{}['k']"));
    if (PyEval(text, &omitted, &omitted, nullptr, &answer) == DISP_E_EXCEPTION)
        std::printf("failed: %s", ErrorText().c_str());
    SysFreeString(text);
    for (VARIANT* v : {&answer, &module, &args, &mean}) VariantClear(v);
    return 0;
}
