// The host tests' view of Windows: LoadLibrary and GetProcAddress, the DLL's
// export directory, the C runtime's descriptors and processes.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <thread>

#include "library.h"
#include "processes.h"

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

// One argument as the C runtime's parser of a command line reads it back:
// quoted, backslashes doubled where a quote follows them.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring VariableName(const std::wstring& entry) {
    // The current folders of drives are kept as "=C:=C:\\...".
    const size_t equals = entry.find(L'=', 1);
    std::wstring name = entry.substr(0, equals);
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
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
    while (::ReadFile(reading, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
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

// The Universal CRT ends a process whose signal is at its default with status 3.
bool Outcome::Interrupted() const { return finished && exitCode == 3; }

Outcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& variables, const std::string& folder, int seconds) {
    // Names are the same whatever their case; the block is sorted as the
    // system keeps it.
    std::vector<std::wstring> environment;
    for (const std::string& variable : variables) environment.push_back(Utf16(variable));
    const auto setHere = [&](const std::wstring& entry) {
        const std::wstring name = VariableName(entry);
        return std::any_of(environment.begin(), environment.end(),
                           [&](const std::wstring& own) { return VariableName(own) == name; });
    };
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        std::vector<std::wstring> kept;
        for (const wchar_t* entry = inherited; *entry; entry += wcslen(entry) + 1)
            if (VariableName(entry).rfind(L"QUILLMERE_CHILD_", 0) != 0 && !setHere(entry)) kept.emplace_back(entry);
        FreeEnvironmentStringsW(inherited);
        environment.insert(environment.end(), kept.begin(), kept.end());
    }
    std::sort(environment.begin(), environment.end(),
              [](const std::wstring& a, const std::wstring& b) { return VariableName(a) < VariableName(b); });
    std::wstring block;
    for (const std::wstring& entry : environment) block += entry + L'\0';
    block += L'\0';
    const std::wstring path = Utf16(program);
    std::wstring line = Quoted(path);
    for (const std::string& argument : arguments) line += L" " + Quoted(Utf16(argument));
    const std::wstring inFolder = Utf16(folder);

    // A pipe for the output and error, the null device for the input: a
    // Windows CPython cannot start on a regular file under Wine.
    Outcome outcome;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inheritable, 0)) return outcome;
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writing;
    startup.hStdError = writing;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(),
                                        inFolder.empty() ? nullptr : inFolder.c_str(), &startup, &child);
    const DWORD failure = GetLastError();
    CloseHandle(writing);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (!started) {
        CloseHandle(reading);
        outcome.output = "<cannot start " + program + ": error " + std::to_string(failure) + ">";
        return outcome;
    }
    std::string text;
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(reading, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    });
    const bool ended = WaitForSingleObject(child.hProcess, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    reader.join();
    CloseHandle(reading);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Text as the Linux run gives it: line feeds only.
    for (char c : text)
        if (c != '\r') outcome.output += c;
    if (!ended) {
        outcome.output += "\n<killed: still running after " + std::to_string(seconds) + " s>";
        return outcome;
    }
    outcome.finished = true;
    outcome.exitCode = static_cast<int>(status);
    return outcome;
}

// Beside the test program.
std::string ChildHostPath() { return Utf8(OleStringView(ProgramFolder() + L"" QUILLMERE_CHILD_HOST_PATH)); }

// Named with forward slashes by the build; the system gives back backslashes.
std::string StandalonePython() {
    std::string path = QUILLMERE_STANDALONE_PYTHON;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

const char kPathSeparator = ';', kFolderSeparator = '\\';

// std::filesystem on wide paths only, and C streams: the C++ runtime's
// conversion of narrow paths and its file streams are built for another C
// runtime than the one linked here.
std::string TemporaryFolder() { return Utf8(std::filesystem::temp_directory_path().wstring()); }

void MakeFolders(const std::string& path) { std::filesystem::create_directories(std::filesystem::path(Utf16(path))); }

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(Utf16(path)), ignored);
}

void WriteProgram(const std::string& path, const std::string& text) {
    if (FILE* file = _wfopen(Utf16(path).c_str(), L"wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}
const char* const kHostSetDispositions = "SIGINT host";
const char* const kStandardLibraryPaths = "sys.path[-3:-1]";
const char* const kSpareSignal = "SIGBREAK";
const char* const kSendSpareSignal = "signal.raise_signal(signal.SIGBREAK)";

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool RoomForGigabytes(std::uint64_t bytes) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) && status.ullAvailPhys >= bytes;
}

}  // namespace testing_support
