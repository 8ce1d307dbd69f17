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
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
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

void ImportSignalModuleKeepingInterrupt() {
    struct sigaction host {};
    if (sigaction(SIGINT, nullptr, &host) != 0 || !AtDefault(host)) {
        // A handler or SIG_IGN of the host's: the module records it and leaves it.
        PyObjectRef module(Check(PyImport_ImportModule("_signal")));
        return;
    }
    // Ignored for the moment of the import, which then installs nothing; the
    // module's own record is set to the default afterwards, and the host's
    // action put back exactly as it was.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
    PyObjectRef module(PyImport_ImportModule("_signal"));
    PyObjectRef recorded;
    if (module) {
        PyObjectRef defaultHandler(PyObject_GetAttrString(module.get(), "SIG_DFL"));
        if (defaultHandler)
            recorded = PyObjectRef(PyObject_CallMethod(module.get(), "signal", "iO", SIGINT, defaultHandler.get()));
    }
    sigaction(SIGINT, &host, nullptr);
    Check(recorded.get());
}

namespace {

// No thread but this one has a thread state, and this one does not hold the
// lock (its caller has made sure): no other can hold it or be stuck with it,
// and taking it here cannot wait.
bool OnlyThisThreadInPython() noexcept {
    PyThreadState* own = PyGILState_GetThisThreadState();
    for (PyInterpreterState* interpreter = PyInterpreterState_Head(); interpreter;
         interpreter = PyInterpreterState_Next(interpreter))
        for (PyThreadState* state = PyInterpreterState_ThreadHead(interpreter); state; state = PyThreadState_Next(state))
            if (state != own) return false;
    return true;
}

}  // namespace

void RunLockedAtExit(void (*work)(), std::chrono::milliseconds wait) noexcept {
    // Ended by code that runs Python (a call of exit through ctypes): this
    // thread has the lock already.
    if (ThisThreadHoldsInterpreterLock()) {
        work();
        return;
    }
    // The common end, with no Python thread: a thread of its own would only
    // add the time it takes to start.
    if (OnlyThisThreadInPython()) {
        PyGILState_Ensure();  // never given back, as below
        work();
        return;
    }
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        bool locked = false;
        bool done = false;
        bool abandoned = false;
    };
    try {
        auto handover = std::make_shared<Handover>();
        // A thread of its own takes the lock, so that this one can stop waiting.
        std::thread runner([handover, work] {
            PyGILState_Ensure();  // never given back: Python threads stay stopped
            std::unique_lock<std::mutex> hold(handover->mutex);
            if (handover->abandoned) return;
            handover->locked = true;
            handover->changed.notify_all();
            hold.unlock();
            work();
            hold.lock();
            handover->done = true;
            handover->changed.notify_all();
        });
        std::unique_lock<std::mutex> hold(handover->mutex);
        if (handover->changed.wait_for(hold, wait, [&] { return handover->locked; })) {
            handover->changed.wait(hold, [&] { return handover->done; });
            hold.unlock();
            runner.join();
        } else {
            handover->abandoned = true;
            hold.unlock();
            runner.detach();
        }
    } catch (...) {
        // No thread to be had: nothing is run.
    }
}

}  // namespace quillmere
