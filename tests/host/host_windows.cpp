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
