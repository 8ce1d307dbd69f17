#include "errors/interpreter_lock.h"

#include "errors/interpreter_version.h"
#include "errors/thread_end.h"
#include "errors/thread_pointer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quillmere {

namespace {

PyThreadState* mainThreadState = nullptr;

// The calling thread's own thread state: the interpreter's main one on the
// thread that started it, or one made for a host thread on its first call and
// kept until the thread ends (made anew for each call, it would cost more
// than the call). Reading it costs a load (errors/thread_pointer.h).
using Kept = ThreadPointer<PyThreadState, struct KeptTag>;
// Set once the thread's end has been seen and its state handed over to be
// given back. Code of the host may still call in after that (a destructor of
// its own thread-local variables that gives back a result): such an entry
// takes the state back while another thread has not yet given it back, or
// makes one for itself alone, but never uses one that may be gone.
thread_local PyThreadState* endedState = nullptr;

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

bool HandOver(PyThreadState* state) noexcept {
    try {
        const std::lock_guard<std::mutex> hold(endedGuard);
        ended.push_back(state);
        anyEnded.store(true, std::memory_order_release);
        return true;
    } catch (...) {
        // Out of memory at a thread's end: its few bytes of state stay.
        return false;
    }
}

void ThreadEnded(uint64_t value) {
    auto* state = reinterpret_cast<PyThreadState*>(static_cast<uintptr_t>(value));
    if (ProcessExiting()) return;
    Kept::Set(nullptr);
    if (HandOver(state)) endedState = state;
}

// The ended thread's own state if no other thread has given it back yet.
PyThreadState* TakeBackEnded() noexcept {
    const std::lock_guard<std::mutex> hold(endedGuard);
    for (auto it = ended.begin(); it != ended.end(); ++it)
        if (*it == endedState) {
            ended.erase(it);
            return endedState;
        }
    return nullptr;
}

PyThreadState* FindOrMake() {
    if (PyThreadState* known = PyGILState_GetThisThreadState()) {
        // A Python thread's state (or a callback's) ends with its Python code,
        // before the thread does: looked up afresh each time. The
        // interpreter's main one lasts.
        if (known == mainThreadState) Kept::Set(known);
        return known;
    }
    // Registered as this thread's own, so that PyGILState_Ensure on this
    // thread (a ctypes callback) finds it too.
    PyThreadState* made = PyThreadState_New(PyInterpreterState_Main());
    Kept::Set(made);
    WatchThreadEnd(ThreadEndWatch::kThreadState, ThreadEnded, reinterpret_cast<uintptr_t>(made));
    return made;
}

}  // namespace

bool ThisThreadHoldsInterpreterLock() noexcept {
    PyThreadState* holder = LockHolderOrOwnState();
    if (!holder) return false;
    // A thread's own state is the one kept for it, or the one Python
    // registered for it (a Python thread's, a callback's).
    return holder == Kept::Get() || holder == PyGILState_GetThisThreadState();
}

void NoteMainThreadState() noexcept { mainThreadState = PyGILState_GetThisThreadState(); }

bool OnInterpreterMainThread() noexcept { return mainThreadState && PyGILState_GetThisThreadState() == mainThreadState; }

InterpreterLock::InterpreterLock() noexcept : taken_(!ThisThreadHoldsInterpreterLock()) {
    if (!taken_) return;
    PyThreadState* state = Kept::Get();
    if (!state && endedState) [[unlikely]] {
        // After the thread's end: its own state for this entry alone, if it
        // is still there, or one made for the entry. Kept as the thread's
        // meanwhile, so that entries inside this one see the lock held.
        state = TakeBackEnded();
        afterEnd_ = state ? AfterEnd::kTakenBack : AfterEnd::kMade;
        if (!state) state = PyThreadState_New(PyInterpreterState_Main());
        Kept::Set(state);
    }
    PyEval_RestoreThread(state ? state : FindOrMake());
    GiveBackEndedThreads();
}

InterpreterLock::~InterpreterLock() {
    if (!taken_) return;
    switch (afterEnd_) {
        case AfterEnd::kNo:
            PyEval_SaveThread();
            return;
        case AfterEnd::kTakenBack:
            Kept::Set(nullptr);
            PyEval_SaveThread();
            // Handed over again, for the next entry of another thread.
            if (!HandOver(endedState)) endedState = nullptr;
            return;
        case AfterEnd::kMade:
            Kept::Set(nullptr);
            PyThreadState_Clear(PyThreadState_Get());
            PyThreadState_DeleteCurrent();
            return;
    }
}

}  // namespace quillmere
