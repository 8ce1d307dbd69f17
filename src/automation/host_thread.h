// Host objects belong to the thread that handed them in, as objects of the
// system's single-threaded apartments do: only that thread calls them, and
// only that thread gives back the references Python held on them.
#pragma once

#include <atomic>
#include <cstddef>

#include "errors/interpreter_lock.h"
#include "errors/pyref.h"
#include "platform/unknwn.h"

namespace quillmere {

// The interpreter's identifier of a thread.
using HostThread = unsigned long;

inline HostThread CallingThread() noexcept { return PyThread_get_thread_ident(); }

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
// thread later, when its own thread next leaves the library. Once the process
// is exiting, never: the host may be gone.
void ReleaseHostObject(IUnknown* object, HostThread owner) noexcept;

namespace detail {
// How many references wait to be given back on their own threads.
inline std::atomic<size_t> deferredReleases{0};
void ReleaseDeferred() noexcept;
}  // namespace detail

// Gives back what other threads left for the calling thread to release. Called
// by every entry on its way out, without the lock.
inline void ReleaseDeferredHostObjects() noexcept {
    if (detail::deferredReleases.load(std::memory_order_acquire) != 0) detail::ReleaseDeferred();
}

}  // namespace quillmere
