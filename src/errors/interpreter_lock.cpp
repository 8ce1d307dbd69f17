#include "errors/interpreter_lock.h"

#include <atomic>

namespace quillmere {

namespace {

std::atomic<bool> exiting{false};
PyThreadState* mainThreadState = nullptr;

// The calling thread's own thread state: the interpreter's main one on the
// thread that started it, or one made for a host thread on its first call and
// kept until the thread ends (made anew for each call, it would cost more
// than the call). Plain data, so that reading it is one load.
thread_local PyThreadState* kept = nullptr;

// Deletes the state made for a host thread when the thread ends; constructed
// on that thread only once a state was made.
struct MadeThreadState {
    PyThreadState* state;
    ~MadeThreadState() {
        if (ProcessExiting()) return;
        PyEval_RestoreThread(state);
        PyThreadState_Clear(state);
        PyThreadState_DeleteCurrent();
    }
};

PyThreadState* FindOrMake() {
    if (PyThreadState* known = PyGILState_GetThisThreadState()) {
        // A Python thread's state (or a callback's) ends with its Python code,
        // before the thread does: looked up afresh each time. The
        // interpreter's main one lasts.
        if (known == mainThreadState) kept = known;
        return known;
    }
    // Registered as this thread's own, so that PyGILState_Ensure on this
    // thread (a ctypes callback) finds it too.
    kept = PyThreadState_New(PyInterpreterState_Main());
    thread_local MadeThreadState made{kept};
    return kept;
}

}  // namespace

void NoteMainThreadState() noexcept { mainThreadState = PyGILState_GetThisThreadState(); }

InterpreterLock::InterpreterLock() noexcept : taken_(!PyGILState_Check()) {
    if (!taken_) return;
    PyThreadState* state = kept;
    PyEval_RestoreThread(state ? state : FindOrMake());
}

InterpreterLock::~InterpreterLock() {
    if (taken_) PyEval_SaveThread();
}

void MarkProcessExiting() noexcept { exiting.store(true, std::memory_order_release); }

bool ProcessExiting() noexcept { return exiting.load(std::memory_order_acquire); }

}  // namespace quillmere
