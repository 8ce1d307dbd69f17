/*
 * Does the host's platform work through the dynamic loader, sigaction and bare system calls; the
 * handle from Load is what the other library calls take, and Dispositions recognises the host's
 * handler by comparing addresses.
 */
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "child_host.h"

namespace child_host {

void* Load(const char* path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here, where dlerror can name it, not at its first
    // call.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) error = dlerror();
    return handle;
}

void* Export(void* library, const char* name) { return dlsym(library, name); }

void Unload(void* library) { dlclose(library); }

// Looked up among the library's own dependencies, as it binds them.
bool InterpreterRunning(void* library) {
    auto* initialized = reinterpret_cast<int (*)()>(dlsym(library, "Py_IsInitialized"));
    // A symbol that isn't found counts as not running.
    return initialized && initialized() != 0;
}

bool InstallHostHandler(const std::string& option, Handler handler) {
    int signal = 0;
    if (option == "--host-sigint") signal = SIGINT;
    if (option == "--host-sigpipe") signal = SIGPIPE;
    // No signal is numbered 0, so 0 still means an unmatched option.
    if (signal == 0) return false;
    // Zeroed flags leave out SA_RESTART, so the handler can interrupt blocking calls with EINTR.
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    return true;
}

namespace {

const char* Disposition(int signal, Handler host) {
    struct sigaction action {};
    // A null new action only reads the setting.
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_DFL) return "default";
    if (action.sa_handler == SIG_IGN) return "ignored";
    if (action.sa_handler == host) return "host";
    return "other";
}

}  // namespace

std::string Dispositions(Handler host) {
    return std::string("SIGINT ") + Disposition(SIGINT, host) + ", SIGPIPE " + Disposition(SIGPIPE, host) +
           ", SIGXFSZ " + Disposition(SIGXFSZ, host);
}

void SendSpareSignal() { kill(getpid(), SIGUSR1); }

// The `!` uses the result, since GCC may warn despite a bare void cast.
void WriteError(const char* text) { (void)!write(2, text, std::strlen(text)); }

}  // namespace child_host
