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

int DuplicateDescriptor(int descriptor) { return _dup(descriptor); }
void CloseDescriptor(int descriptor) { _close(descriptor); }
void RestoreDescriptor(int duplicate, int descriptor) {
    _dup2(duplicate, descriptor);
    _close(duplicate);
}

Redirected::Redirected(int descriptor, std::string_view input) : descriptor_(descriptor) {
    std::fflush(nullptr);
    char folder[MAX_PATH], path[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "qlm", 0, path);
    path_ = path;
    const int file = _open(path, _O_RDWR | _O_BINARY | _O_TRUNC);
    _write(file, input.data(), static_cast<unsigned>(input.size()));
    _lseek(file, 0, SEEK_SET);
    saved_ = _dup(descriptor);
    _dup2(file, descriptor);
    _close(file);
}

Redirected::~Redirected() {
    Restore();
    DeleteFileA(path_.c_str());
}

std::string Redirected::Text() {
    Restore();
    std::string text;
    if (FILE* file = std::fopen(path_.c_str(), "rb")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
        std::fclose(file);
    }
    // The C streams write a line feed as CR LF here.
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
}

void Redirected::Restore() {
    if (saved_ < 0) return;
    // Input the C stream read ahead from the file is dropped with it.
    std::fflush(descriptor_ == 0 ? stdin : nullptr);
    _dup2(saved_, descriptor_);
    _close(saved_);
    saved_ = -1;
    clearerr(stdin);
}

int RunProgram(const std::string& program, std::string& output) {
    // The programs of the build lie beside the test program. The child gets a
    // pipe for its output and error and the null device for its input, never
    // this process's own standard handles, which the console tests move about.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherited, 0)) return -1;
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writing;
    startup.hStdError = writing;
    const std::wstring path = ProgramFolder() + Utf16(program);
    std::wstring line = L"\"" + path + L"\"";
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &child);
    CloseHandle(writing);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (!started) {
        CloseHandle(reading);
        return -1;
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reading, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(reading);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Text as the Linux run gives it: line feeds only.
    for (char c : text)
        if (c != '\r') output += c;
    return static_cast<int>(status);
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace testing_support
