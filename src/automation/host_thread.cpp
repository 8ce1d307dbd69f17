#include "automation/host_thread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "errors/interpreter_lock.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

// References dropped on the wrong thread, by owner. Its own lock, so that the
// owner gives them back without the interpreter's.
struct Deferred {
    std::mutex mutex;
    std::unordered_map<HostThread, std::vector<IUnknown*>> byOwner;
};

Deferred& DeferredReleases() {
    // Never destroyed: threads may still leave the library while the process ends.
    static Deferred* const deferred = new Deferred;
    return *deferred;
}

}  // namespace

bool detail::RefuseUse(const char* what) {
    if (ProcessExiting()) {
        PyErr_Format(PyExc_RuntimeError, "The process is exiting: the %s can no longer be used.", what);
        return false;
    }
    PyErr_Format(PyExc_RuntimeError,
                 "The %s belongs to the thread that handed it to Python and cannot be used from another thread.",
                 what);
    return false;
}

void ReleaseHostObject(IUnknown* object, HostThread owner) noexcept {
    if (!object || ProcessExiting()) return;
    if (owner == CallingThread()) {
        const LockGivenUp unlocked;
        foreign::Release(object);
        return;
    }
    Deferred& deferred = DeferredReleases();
    try {
        const std::lock_guard<std::mutex> hold(deferred.mutex);
        deferred.byOwner[owner].push_back(object);
        detail::deferredReleases.fetch_add(1, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        // Kept rather than released on a thread it does not belong to.
    }
}

void detail::ReleaseDeferred() noexcept {
    Deferred& deferred = DeferredReleases();
    if (ProcessExiting()) return;
    std::vector<IUnknown*> mine;
    {
        const std::lock_guard<std::mutex> hold(deferred.mutex);
        const auto found = deferred.byOwner.find(CallingThread());
        if (found == deferred.byOwner.end()) return;
        mine.swap(found->second);
        deferred.byOwner.erase(found);
        detail::deferredReleases.fetch_sub(mine.size(), std::memory_order_release);
    }
    for (IUnknown* object : mine) foreign::Release(object);
}

}  // namespace quillmere
