// The host tests' view of Windows: LoadLibrary and GetProcAddress, the DLL's
// export directory, the C runtime's descriptors and processes.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "library.h"

namespace testing_support {

namespace {

HMODULE Library() {
    // The DLL lies beside the test program, in the first folder the loader searches.
    static const HMODULE library = [] {
        // Another build of the library may be named, to run these tests against it.
        const char* path = std::getenv("QUILLMERE_LIBRARY");
        if (!path || !*path) path = QUILLMERE_LIBRARY_PATH;
        HMODULE loaded = LoadLibraryA(path);
        if (!loaded) {
            ADD_FAILURE() << "cannot load " << path << ": error " << GetLastError();
            std::abort();
        }
        return loaded;
    }();
    return library;
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

}  // namespace

void* ExportAddress(const char* name) {
    FARPROC symbol = GetProcAddress(Library(), name);
    if (!symbol) {
        ADD_FAILURE() << "export " << name << " not found";
        std::abort();
    }
    return reinterpret_cast<void*>(symbol);
}

// The names in the export directory of the loaded DLL.
std::set<std::string> ExportedNames() {
    const auto* base = reinterpret_cast<const BYTE*>(Library());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (entry.Size == 0) return names;
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    for (DWORD i = 0; i < directory->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
    return names;
}

std::string CaptureStdout(const std::function<void()>& action) {
    std::fflush(stdout);
    FILE* file = std::tmpfile();
    const int saved = _dup(_fileno(stdout));
    _dup2(_fileno(file), _fileno(stdout));
    action();
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    // Read back as text, as it was written: line feeds went out as CR LF.
    std::rewind(file);
    _setmode(_fileno(file), _O_TEXT);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::fclose(file);
    return text;
}

int RunProgram(const std::string& program, std::string& output) {
    // The programs of the build lie beside the test program; cmd.exe runs the
    // line, so standard error joins standard output as it does on Linux.
    const std::wstring folder = ProgramFolder();
    const std::string path = Utf8(OleStringView(folder.data(), folder.size())) + program;
    const std::string line = "\"\"" + path + "\" 2>&1\"";
    FILE* running = _popen(line.c_str(), "rb");
    if (!running) return -1;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, running)) output.append(buffer, n);
    const int status = _pclose(running);
    // Text as the Linux run gives it: line feeds only.
    std::string text;
    for (char c : output)
        if (c != '\r') text += c;
    output = text;
    return status;
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace testing_support
