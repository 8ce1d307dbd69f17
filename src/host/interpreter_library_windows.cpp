#include "host/interpreter_library.h"

#include <windows.h>

#include <string>

namespace quillmere {

// The Windows loader resolves each DLL's imports from python311.dll itself:
// there is nothing to make visible.
void MakeInterpreterSymbolsGlobal() {}

// The interpreter's own rule on Windows: its home is the folder of
// python311.dll, and python.exe lies beside it.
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
