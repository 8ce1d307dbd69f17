// The demo host: loads Quillmere the way a macro host loads it (dlopen, each
// export looked up by name), then evaluates, executes and handles a failure as
// macro code would.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quillmere/quillmere.h"

namespace {

std::string Utf8(const OLECHAR* text, UINT length) {
    std::string result(length * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(),
                                      static_cast<int>(result.size()), nullptr, nullptr);
    result.resize(n > 0 ? n : 0);
    return result;
}

BSTR Text(const char* utf8) {
    const int length = static_cast<int>(std::char_traits<char>::length(utf8));
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, length, text, length);
    BSTR exact = SysAllocStringLen(text, static_cast<UINT>(units));
    SysFreeString(text);
    return exact;
}

std::string Describe(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY: return "Empty";
        case VT_I4: return "Long " + std::to_string(value.lVal);
        case VT_R8: return "Double " + std::to_string(value.dblVal);
        case VT_BOOL: return value.boolVal ? "Boolean True" : "Boolean False";
        case VT_BSTR: return "String \"" + Utf8(value.bstrVal, SysStringLen(value.bstrVal)) + "\"";
        case VT_UNKNOWN: return "Object (a Python object held for the host)";
        default: return "VARIANT of type " + std::to_string(value.vt);
    }
}

// The description in the thread's error object, as a macro's error handler reads it.
std::string ErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "(no description)";
    BSTR description = nullptr;
    info->GetDescription(&description);
    info->Release();
    std::string text = Utf8(description, SysStringLen(description));
    SysFreeString(description);
    return text;
}

struct Quillmere {
    decltype(&::PyEval) eval;
    decltype(&::PyExec) exec;
};

template <class F>
F Resolve(void* library, const char* name) {
    auto* symbol = reinterpret_cast<F>(dlsym(library, name));
    if (!symbol) {
        std::fprintf(stderr, "The library has no export %s.\n", name);
        std::exit(1);
    }
    return symbol;
}

}  // namespace

int main() {
    // The library sits beside the demo's own folder, as an installed add-in would.
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&main), &self);
    std::string folder = self.dli_fname;
    folder = folder.substr(0, folder.find_last_of('/'));
    const std::string path = folder + "/../lib/" QUILLMERE_LIBRARY_NAME;

    std::printf("Host: loading %s\n", path.c_str());
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "Cannot load Quillmere: %s\n", dlerror());
        return 1;
    }
    const Quillmere py{Resolve<decltype(&::PyEval)>(library, "PyEval"),
                       Resolve<decltype(&::PyExec)>(library, "PyExec")};

    VARIANT omitted;
    omitted.vt = VT_ERROR;
    omitted.scode = DISP_E_PARAMNOTFOUND;
    BSTR noPath = Text("");

    const char* expressions[] = {"6 * 7", "2 ** 0.5", "'Quillmere' + ' ' + 'and ' + 'Python'", "3 > 2",
                                 "[n * n for n in range(5)]"};
    for (const char* expression : expressions) {
        BSTR text = Text(expression);
        VARIANT result;
        VariantInit(&result);
        const HRESULT hr = py.eval(text, &omitted, &omitted, noPath, &result);
        std::printf("Host: PyEval(\"%s\") -> %s\n", expression,
                    hr == S_OK ? Describe(result).c_str() : ErrorDescription().c_str());
        VariantClear(&result);
        SysFreeString(text);
    }

    const char* statement = "import sys; print('Hello from Python', sys.version.split()[0])";
    std::printf("Host: PyExec(\"%s\") prints:\n", statement);
    std::fflush(stdout);
    BSTR code = Text(statement);
    py.exec(code, &omitted, &omitted, noPath);
    std::fflush(stdout);
    SysFreeString(code);

    const char* failing = "{'a': 1}['b']";
    BSTR text = Text(failing);
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = py.eval(text, &omitted, &omitted, noPath, &result);
    std::printf("Host: PyEval(\"%s\") failed with HRESULT 0x%08X; the error handler reads:\n%s\n", failing,
                static_cast<unsigned>(hr), ErrorDescription().c_str());
    SysFreeString(text);
    SysFreeString(noPath);
    return hr == DISP_E_EXCEPTION ? 0 : 1;
}
