#include <windows.h>

#include <csignal>

#include "errors/pyref.h"
#include "host/host_process.h"

namespace quillmere {

void KeepLibraryLoaded() noexcept {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepLibraryLoaded), &self);
}

// Windows has neither SIGPIPE nor SIGXFSZ: a write to a closed pipe fails.
void IgnoreDefaultKillingSignals() noexcept {}

void ImportSignalModuleKeepingInterrupt() {
    void (*host)(int) = std::signal(SIGINT, SIG_IGN);
    if (host != SIG_DFL) {
        std::signal(SIGINT, host);
        PyObjectRef module(Check(PyImport_ImportModule("_signal")));
        return;
    }
    PyObjectRef module(PyImport_ImportModule("_signal"));
    PyObjectRef recorded;
    if (module) {
        PyObjectRef defaultHandler(PyObject_GetAttrString(module.get(), "SIG_DFL"));
        if (defaultHandler)
            recorded = PyObjectRef(PyObject_CallMethod(module.get(), "signal", "iO", SIGINT, defaultHandler.get()));
    }
    std::signal(SIGINT, host);
    Check(recorded.get());
}

// At the process's end the system has already ended every other thread, and
// no new one starts while the loader notifies the library: the lock is taken
// here. If a thread that ended held it, there is no waiting it out.
void RunLockedAtExit(void (*work)(), std::chrono::milliseconds) noexcept {
    PyGILState_Ensure();
    work();
}

}  // namespace quillmere
