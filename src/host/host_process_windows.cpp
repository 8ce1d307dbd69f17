#include <windows.h>

#include <csignal>

#include "errors/interpreter_lock.h"
#include "errors/interpreter_version.h"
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

// python311.dll may have a C runtime of its own, whose SIGINT is at its default
// whatever the host's runtime holds: the import then installs Python's handler
// there, which would take Ctrl-C from the host. What the module recorded tells:
// its own handler is replaced by the default at once; a handler or SIG_IGN it
// found (the host's, in a runtime they share) is left alone.
namespace {

// What the runtime that python311.dll uses held for SIGINT before Python
// touched it: the host's, where the host shares that runtime.
PyOS_sighandler_t hostInterrupt = SIG_DFL;

}  // namespace

void ImportSignalModuleKeepingInterrupt() {
    hostInterrupt = PyOS_getsig(SIGINT);
    PyObjectRef module(Check(PyImport_ImportModule("_signal")));
    PyObjectRef recorded(Check(PyObject_CallMethod(module.get(), "getsignal", "i", SIGINT)));
    PyObjectRef own(Check(PyObject_GetAttrString(module.get(), "default_int_handler")));
    if (recorded.get() != own.get()) return;
    PyObjectRef defaultHandler(Check(PyObject_GetAttrString(module.get(), "SIG_DFL")));
    PyObjectRef restored(Check(PyObject_CallMethod(module.get(), "signal", "iO", SIGINT, defaultHandler.get())));
}

void RestoreHostInterrupt() noexcept {
    PyObjectRef module(PyImport_ImportModule("_signal"));
    PyObjectRef defaultHandler(module ? PyObject_GetAttrString(module.get(), "SIG_DFL") : nullptr);
    if (defaultHandler) PyObjectRef done(PyObject_CallMethod(module.get(), "signal", "iO", SIGINT, defaultHandler.get()));
    PyErr_Clear();
    PyOS_setsig(SIGINT, hostInterrupt);
}

// At the process's end the system has already ended every other thread, and
// no new one starts while the loader notifies the library: the lock is taken
// here, or not at all. Another thread's state holding the lock means the lock
// went with a thread that is gone, and waiting for it would never end.
// No thread can start either, so nothing bounds the work from outside: what
// the exit runs must not wait for threads that are gone.
bool RunLockedAtExit(void (*work)(), std::chrono::milliseconds) noexcept {
    PyThreadState* holder = InterpreterLockHolderOfAnyThread();
    if (holder && !ThisThreadHoldsInterpreterLock()) return false;
    PyGILState_Ensure();
    work();
    return true;
}

bool OtherThreadsRunAtExit() noexcept { return false; }

}  // namespace quillmere
