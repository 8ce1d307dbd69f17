#include "errors/interpreter_lock.h"

#include "errors/interpreter_version.h"
#include "errors/thread_end.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace quillmere {

namespace {

PyThreadState* mainThreadState = nullptr;

// The calling thread's own thread state: the interpreter's main one on the
// thread that started it, or one made for a host thread on its first call and
// kept until the thread ends (made anew for each call, it would cost more
// than the call). Plain data, so that reading it is one load.
thread_local PyThreadState* kept = nullptr;

// The thread states of host threads that have ended, given back by the next
// entry that holds the lock. A thread's end must not wait for the lock: on
// Windows a thread ends under the system's loader lock, which the thread
// holding the interpreter lock may be waiting for (to start or end a thread,
// or load a library).
std::mutex endedGuard;
std::vector<PyThreadState*> ended;
std::atomic<bool> anyEnded{false};

void GiveBackEndedThreads() {
    if (!anyEnded.load(std::memory_order_acquire)) return;
    std::vector<PyThreadState*> states;
    {
        const std::lock_guard<std::mutex> hold(endedGuard);
        states.swap(ended);
        anyEnded.store(false, std::memory_order_release);
    }
    for (PyThreadState* state : states) {
        PyThreadState_Clear(state);
        PyThreadState_Delete(state);
    }
}

void ThreadEnded(PyThreadState* state) {
    if (ProcessExiting()) return;
    try {
        const std::lock_guard<std::mutex> hold(endedGuard);
        ended.push_back(state);
        anyEnded.store(true, std::memory_order_release);
    } catch (...) {
        // Out of memory at a thread's end: its few bytes of state stay.
    }
}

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
    WatchThreadEnd(kept, ThreadEnded);
    return kept;
}

}  // namespace

bool ThisThreadHoldsInterpreterLock() noexcept {
    PyThreadState* holder = LockHolderOrOwnState();
    if (!holder) return false;
    // A thread's own state is the one kept for it, or the one Python
    // registered for it (a Python thread's, a callback's).
    return holder == kept || holder == PyGILState_GetThisThreadState();
}

void NoteMainThreadState() noexcept { mainThreadState = PyGILState_GetThisThreadState(); }

InterpreterLock::InterpreterLock() noexcept : taken_(!ThisThreadHoldsInterpreterLock()) {
    if (!taken_) return;
    PyThreadState* state = kept;
    PyEval_RestoreThread(state ? state : FindOrMake());
    GiveBackEndedThreads();
}

InterpreterLock::~InterpreterLock() {
    if (taken_) PyEval_SaveThread();
}

}  // namespace quillmere
