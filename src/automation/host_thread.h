// Host objects belong to the thread that handed them in, as objects of the
// system's single-threaded apartments do: only that thread calls them, and
// only that thread gives back the references Python held on them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "errors/interpreter_lock.h"
#include "errors/pyref.h"
#include "platform/unknwn.h"

namespace quillmere {

// A thread as host objects know it: a number given to the thread when it is
// first asked for, and never to another thread, also once it has ended. The
// system's identifier of a thread would not do: a later thread may get the
// identifier of one that ended.
using HostThread = uint64_t;

HostThread CallingThread() noexcept;

// The `what` of OnOwnerThread for an automation object.
inline constexpr const char* kHostObject = "host object";

namespace detail {
// Sets OnOwnerThread's RuntimeError; false.
bool RefuseUse(const char* what);
}  // namespace detail

// True on `owner`. Elsewhere, or once the process is exiting, sets RuntimeError
// saying that the `what` (a host object, a progress callback) belongs to
// another thread, and returns false: the caller then does not call the host.
// Asked before every call to the host, so kept to two loads and a compare.
inline bool OnOwnerThread(HostThread owner, const char* what) {
    if (owner == CallingThread() && !ProcessExiting()) [[likely]] return true;
    return detail::RefuseUse(what);
}

// Gives back one reference to a host object (the lock held): on its own
// thread at once, with the lock given up while the host works; from any other
// thread later, when its own thread next leaves the library. Once its own
// thread has ended, no thread is its own any more: the reference is then
// given back by the next thread that leaves the library, rather than kept for
// ever (the host's object would never be freed). Once the process is
// exiting, never: the host may be gone.
void ReleaseHostObject(IUnknown* object, HostThread owner) noexcept;

namespace detail {
// How many references wait to be given back on their own threads.
inline std::atomic<size_t> deferredReleases{0};
void ReleaseDeferred() noexcept;
}  // namespace detail

// Gives back what other threads left for the calling thread to release, and
// what threads that have ended left. Called by every entry on its way out,
// without the lock.
inline void ReleaseDeferredHostObjects() noexcept {
    if (detail::deferredReleases.load(std::memory_order_acquire) != 0) detail::ReleaseDeferred();
}

}  // namespace quillmere
