#include <windows.h>

#include <csignal>
#include <cstring>

#include "child_host.h"

namespace child_host {

void* Load(const char* path, std::string& error) {
    HMODULE module = LoadLibraryA(path);
    if (!module) error = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* Export(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Unload(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

bool InterpreterRunning(void*) { return GetModuleHandleW(L"python311.dll") != nullptr; }

// The C runtime's signals, which python311.dll shares with this program (both
// use the Universal CRT). Windows has no SIGPIPE: a write to a closed pipe
// fails, so the host has nothing to set.
bool InstallHostHandler(const std::string& option, Handler handler) {
    if (option == "--host-sigpipe") return true;
    if (option != "--host-sigint") return false;
    std::signal(SIGINT, handler);
    return true;
}

std::string Dispositions(Handler host) {
    // The runtime has no way to read a handler but to replace it for a moment.
    const Handler current = std::signal(SIGINT, SIG_IGN);
    std::signal(SIGINT, current);
    const char* disposition = current == SIG_DFL ? "default" : current == SIG_IGN ? "ignored" : current == host ? "host" : "other";
    return std::string("SIGINT ") + disposition;
}

void SendSpareSignal() { std::raise(SIGBREAK); }

void WriteError(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace child_host
