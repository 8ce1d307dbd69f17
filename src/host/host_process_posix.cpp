#include <dlfcn.h>
#include <signal.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "errors/interpreter_lock.h"
#include "errors/pyref.h"
#include "host/host_process.h"

namespace quillmere {

void KeepLibraryLoaded() noexcept {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&KeepLibraryLoaded), &info) || !info.dli_fname) return;
    // The handle is never closed, and with RTLD_NODELETE no dlclose unloads it.
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

namespace {

bool AtDefault(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

}  // namespace

void IgnoreDefaultKillingSignals() noexcept {
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || !AtDefault(current)) continue;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal, &ignore, nullptr);
    }
}

namespace {

struct sigaction hostInterrupt {};
bool hostInterruptKnown = false;

// Python's record of SIGINT made the default's, with SIGINT ignored for the
// moment, so that nothing is installed; the caller puts the host's back.
PyObjectRef RecordDefaultInterrupt(PyObject* module) {
    PyObjectRef defaultHandler(PyObject_GetAttrString(module, "SIG_DFL"));
    if (!defaultHandler) return {};
    return PyObjectRef(PyObject_CallMethod(module, "signal", "iO", SIGINT, defaultHandler.get()));
}

void IgnoreInterrupt() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
}

}  // namespace

void RestoreHostInterrupt() noexcept {
    if (!hostInterruptKnown) return;
    IgnoreInterrupt();
    PyObjectRef module(PyImport_ImportModule("_signal"));
    if (module) RecordDefaultInterrupt(module.get());
    PyErr_Clear();
    sigaction(SIGINT, &hostInterrupt, nullptr);
}

void ImportSignalModuleKeepingInterrupt() {
    struct sigaction host {};
    if (sigaction(SIGINT, nullptr, &host) == 0) {
        hostInterrupt = host;
        hostInterruptKnown = true;
    }
    if (!hostInterruptKnown || !AtDefault(host)) {
        // A handler or SIG_IGN of the host's: the module records it and leaves it.
        PyObjectRef module(Check(PyImport_ImportModule("_signal")));
        return;
    }
    // Ignored for the moment of the import, which then installs nothing; the
    // module's own record is set to the default afterwards, and the host's
    // action put back exactly as it was.
    IgnoreInterrupt();
    PyObjectRef module(PyImport_ImportModule("_signal"));
    PyObjectRef recorded;
    if (module) recorded = RecordDefaultInterrupt(module.get());
    sigaction(SIGINT, &host, nullptr);
    Check(recorded.get());
}

bool RunLockedAtExit(void (*work)(), std::chrono::milliseconds bound) noexcept {
    // Ended by code that runs Python (a call of exit through ctypes): this
    // thread has the lock already.
    if (ThisThreadHoldsInterpreterLock()) {
        work();
        return true;
    }
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    try {
        auto handover = std::make_shared<Handover>();
        // A thread of its own takes the lock and does the work, so that this
        // one can stop waiting: for the lock, which a thread may keep, and for
        // the work, which may wait for threads or children that never end.
        std::thread runner([handover, work] {
            PyGILState_Ensure();  // never given back: Python threads stay stopped
            work();
            const std::lock_guard<std::mutex> hold(handover->mutex);
            handover->done = true;
            handover->changed.notify_all();
        });
        std::unique_lock<std::mutex> hold(handover->mutex);
        const bool done = handover->changed.wait_for(hold, bound, [&] { return handover->done; });
        hold.unlock();
        if (done)
            runner.join();
        else
            runner.detach();
        return done;
    } catch (...) {
        // No thread to be had: nothing is run.
        return false;
    }
}

bool OtherThreadsRunAtExit() noexcept { return true; }

}  // namespace quillmere
