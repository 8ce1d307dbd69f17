#include "host/interpreter_library.h"

#include <windows.h>
#include <delayimp.h>

#include <string>

#include <Python.h>

#include "errors/exception.h"
#include "errors/text.h"

// The library imports the interpreter's DLL delayed (src/CMakeLists.txt), so
// that loading Quillmere never fails for want of it: the system's loader
// searches the host's folder, the system folders and PATH, never the folder of
// the DLL that imports it, and a Python installation is in none of them.
extern "C" IMAGE_DOS_HEADER __ImageBase;
// dlltool names the descriptor after the delay-import library it makes, with
// no leading underscore on either architecture: the name is given as the
// linker sees it.
extern "C" const ImgDelayDescr delayedInterpreterImports __asm__("__DELAY_IMPORT_DESCRIPTOR_libpython_delayed_a");

namespace quillmere {

namespace {

#define QUILLMERE_WIDEN2(text) L##text
#define QUILLMERE_WIDEN(text) QUILLMERE_WIDEN2(text)
#define QUILLMERE_TEXT(text) #text
#define QUILLMERE_VERSION_TAG(major, minor) QUILLMERE_TEXT(major) "." QUILLMERE_TEXT(minor)
#define QUILLMERE_DLL_NAME(major, minor) "python" QUILLMERE_TEXT(major) QUILLMERE_TEXT(minor) ".dll"

// python3XY.dll, and the installation's tag in the registry: python.org's
// installers register a 64-bit Python as "3.XY", a 32-bit one as "3.XY-32".
constexpr const wchar_t* kDllName = QUILLMERE_WIDEN(QUILLMERE_DLL_NAME(PY_MAJOR_VERSION, PY_MINOR_VERSION));
#ifdef _WIN64
constexpr const wchar_t* kTag = QUILLMERE_WIDEN(QUILLMERE_VERSION_TAG(PY_MAJOR_VERSION, PY_MINOR_VERSION));
#else
constexpr const wchar_t* kTag = QUILLMERE_WIDEN(QUILLMERE_VERSION_TAG(PY_MAJOR_VERSION, PY_MINOR_VERSION)) L"-32";
#endif

std::string Utf8(const std::wstring& text) {
    return ToUtf8(OleStringView(text.data(), text.size()));
}

std::wstring Folder(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring ThisLibraryFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path.data(),
                                                static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return Folder(path);
        }
        path.resize(path.size() * 2);
    }
}

// The folder a Python installation registered itself under (PEP 514), the
// user's own installation first.
std::wstring RegisteredInstallation() {
    const std::wstring key = std::wstring(L"Software\\Python\\PythonCore\\") + kTag + L"\\InstallPath";
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        DWORD bytes = 0;
        if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
            continue;
        std::wstring folder(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(folder.size() * sizeof(wchar_t));
        if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, folder.data(), &bytes) != ERROR_SUCCESS)
            continue;
        folder.resize(wcsnlen(folder.c_str(), folder.size()));
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
        if (!folder.empty()) return folder;
    }
    return {};
}

std::string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) return "error " + std::to_string(code);
    return Utf8(message);
}

// The file if it is there, loaded so that the DLLs it needs are looked for in
// its own folder first (a python.org installation keeps its C runtime there).
HMODULE LoadFrom(const std::wstring& folder) {
    if (folder.empty()) return nullptr;
    const std::wstring path = folder + L"\\" + kDllName;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        const DWORD code = GetLastError();
        throw Exception() << Utf8(path) << " could not be loaded: " << SystemText(code);
    }
    return module;
}

// One interpreter per process: a python3XY.dll the host loaded already is the
// one. Otherwise the first of: Quillmere's own folder (an embeddable Python
// unpacked beside it), the registered installation, the system's search.
HMODULE FindInterpreter() {
    if (HMODULE loaded = GetModuleHandleW(kDllName)) return loaded;
    const std::wstring own = ThisLibraryFolder();
    if (HMODULE module = LoadFrom(own)) return module;
    const std::wstring registered = RegisteredInstallation();
    if (HMODULE module = LoadFrom(registered)) return module;
    if (HMODULE module = LoadLibraryW(kDllName)) return module;
    Exception failure;
    failure << Utf8(kDllName) << " (Python " << PY_MAJOR_VERSION << "." << PY_MINOR_VERSION << ", "
            << (sizeof(void*) == 8 ? "64" : "32") << "-bit) was found neither in Quillmere's folder ("
            << Utf8(own) << "), nor in an installation registered as Software\\Python\\PythonCore\\"
            << Utf8(kTag) << ", nor on the system's search path.";
    throw failure;
}

// Binds every delayed import at once. The loader would bind each function at
// its first call, but never the interpreter's data (Py_None, the exception
// types), which code reads through the same table; and a name the DLL lacks
// would raise a structured exception in the host instead of a message.
void BindDelayedImports(HMODULE interpreter) {
    const ImgDelayDescr* imports = &delayedInterpreterImports;
    auto* const base = reinterpret_cast<BYTE*>(&__ImageBase);
    if (!(imports->grAttrs & dlattrRva)) throw Exception("The delayed imports are not described by address offsets.");
    auto* const names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + imports->rvaINT);
    auto* const slots = reinterpret_cast<FARPROC*>(base + imports->rvaIAT);
    for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
        const auto entry = names[i].u1.AddressOfData;
        const char* name = IMAGE_SNAP_BY_ORDINAL(entry)
                               ? reinterpret_cast<const char*>(IMAGE_ORDINAL(entry))
                               : reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + entry)->Name;
        FARPROC address = GetProcAddress(interpreter, name);
        if (!address) {
            throw Exception() << "The Python DLL lacks "
                              << (IMAGE_SNAP_BY_ORDINAL(entry) ? "an ordinal this library imports." : name);
        }
        slots[i] = address;
    }
    // The helper that binds a delayed import looks for this handle first.
    *reinterpret_cast<HMODULE*>(base + imports->rvaHmod) = interpreter;
}

// Set once python3XY.dll is loaded and bound.
bool ready = false;

}  // namespace

void PrepareInterpreterLibrary() {
    BindDelayedImports(FindInterpreter());
    ready = true;
}

bool InterpreterLibraryReady() noexcept { return ready; }

// The interpreter's own rule on Windows: its home is the folder of
// python3XY.dll, and python.exe lies beside it.
PyStatus UseLoadedInstallation(PyConfig& config, bool& executableExists) {
    HMODULE library = nullptr;
    std::wstring folder;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&Py_InitializeFromConfig), &library)) {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = GetModuleFileNameW(library, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) {
                path.clear();
                break;
            }
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        const size_t separator = path.find_last_of(L"\\/");
        if (separator != std::wstring::npos) folder = path.substr(0, separator);
    }
    if (folder.empty()) {
        executableExists = false;
        return PyStatus_Ok();
    }
    const std::wstring executable = folder + L"\\python.exe";
    const DWORD attributes = GetFileAttributesW(executable.c_str());
    executableExists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    const PyStatus status = PyConfig_SetString(&config, &config.home, folder.c_str());
    if (PyStatus_Exception(status)) return status;
    return PyConfig_SetString(&config, &config.executable, executable.c_str());
}

}  // namespace quillmere
