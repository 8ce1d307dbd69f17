#include "errors/interpreter_lock.h"

#include <atomic>

namespace quillmere {

namespace {

std::atomic<bool> exiting{false};
PyThreadState* mainThreadState = nullptr;

// The calling thread's own thread state: the interpreter's main one on the
// thread that started it, the one that a Python thread or a callback already
// has, or one made for a host thread on its first call and kept until the
// thread ends (made anew for each call, it would cost more than the call).
struct ThisThread {
    PyThreadState* state = nullptr;
    bool made = false;
    ~ThisThread() {
        if (!made || ProcessExiting()) return;
        PyEval_RestoreThread(state);
        PyThreadState_Clear(state);
        PyThreadState_DeleteCurrent();
    }
};

thread_local ThisThread thisThread;

PyThreadState* FindOrMake(ThisThread& me) {
    if (PyThreadState* known = PyGILState_GetThisThreadState()) {
        // A Python thread's state ends with the thread's Python code, before
        // this thread's own end: looked up afresh each time. The interpreter's
        // main one lasts.
        if (known == mainThreadState) me.state = known;
        return known;
    }
    // Registered as this thread's own, so that PyGILState_Ensure on this
    // thread (a ctypes callback) finds it too.
    me.state = PyThreadState_New(PyInterpreterState_Main());
    me.made = true;
    return me.state;
}

}  // namespace

void NoteMainThreadState() noexcept { mainThreadState = PyGILState_GetThisThreadState(); }

InterpreterLock::InterpreterLock() noexcept : taken_(!PyGILState_Check()) {
    if (!taken_) return;
    ThisThread& me = thisThread;
    PyEval_RestoreThread(me.state ? me.state : FindOrMake(me));
}

InterpreterLock::~InterpreterLock() {
    if (taken_) PyEval_SaveThread();
}

void MarkProcessExiting() noexcept { exiting.store(true, std::memory_order_release); }

bool ProcessExiting() noexcept { return exiting.load(std::memory_order_acquire); }

}  // namespace quillmere
