// The interpreter lock as the library uses it. No thread holds it between
// calls, so Python threads run while the host is idle; every entry into the
// library takes it for the calling thread, and every call out to the host
// gives it up while the host works.
#pragma once

#include <atomic>

#include "errors/pyref.h"

namespace quillmere {

// Held for the scope of one entry into the library, on any thread. Entries
// nest: an export that the host makes from inside a call out to it, or from a
// Python thread through ctypes, takes it again.
class InterpreterLock {
public:
    InterpreterLock() noexcept;
    ~InterpreterLock();
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

private:
    // False when the thread held it already.
    bool taken_;
    // Whether the thread's end had been seen, and which state this entry used.
    enum class AfterEnd : unsigned char { kNo, kTakenBack, kMade } afterEnd_ = AfterEnd::kNo;
};

// Given up for the scope of a call out to the host, which may take a while or
// call back in from another thread. Nothing of Python may be touched inside.
class LockGivenUp {
public:
    LockGivenUp() noexcept : saved_(PyEval_SaveThread()) {}
    ~LockGivenUp() { PyEval_RestoreThread(saved_); }
    LockGivenUp(const LockGivenUp&) = delete;
    LockGivenUp& operator=(const LockGivenUp&) = delete;

private:
    PyThreadState* saved_;
};

// Whether the calling thread holds the lock. Python's own answer
// (PyGILState_Check) is yes for every thread once a subinterpreter has
// existed, and cannot be asked.
bool ThisThreadHoldsInterpreterLock() noexcept;

// Called on the thread that started the interpreter, with the lock held.
void NoteMainThreadState() noexcept;
// Whether the calling thread, holding the lock, is the interpreter's main
// thread (the one that started it), where signal handlers run.
bool OnInterpreterMainThread() noexcept;

// Set once the process has begun to exit. From then on nothing takes the lock
// any more (a thread that held it may be gone), and nothing calls the host.
namespace detail {
inline std::atomic<bool> processExiting{false};
}  // namespace detail
inline void MarkProcessExiting() noexcept { detail::processExiting.store(true, std::memory_order_release); }
// Asked before every call to the host: one load.
inline bool ProcessExiting() noexcept { return detail::processExiting.load(std::memory_order_acquire); }

}  // namespace quillmere
