#include "automation/host_thread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "errors/interpreter_lock.h"
#include "errors/thread_end.h"
#include "errors/thread_pointer.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

// References dropped on the wrong thread, by owner, and those whose owner has
// ended. Its own lock, so that the owner gives them back without the
// interpreter's; it is never held while anything else is waited for, so a
// thread's end may take it.
struct Deferred {
    std::mutex mutex;
    std::unordered_set<HostThread> running;
    std::unordered_map<HostThread, std::vector<IUnknown*>> byOwner;
    std::vector<IUnknown*> ownerEnded;
};

Deferred& DeferredReleases() {
    // Never destroyed: threads may still leave the library while the process ends.
    static Deferred* const deferred = new Deferred;
    return *deferred;
}

// The calling thread's number; 0 until its first entry.
using Own = ThreadNumber<struct OwnTag>;
std::atomic<HostThread> lastGiven{0};

// On the ending thread: what waits for it is left to any thread.
void OwnerEnded(uint64_t thread) {
    Deferred& deferred = DeferredReleases();
    try {
        const std::lock_guard<std::mutex> hold(deferred.mutex);
        deferred.running.erase(thread);
        const auto found = deferred.byOwner.find(thread);
        if (found == deferred.byOwner.end()) return;
        deferred.ownerEnded.insert(deferred.ownerEnded.end(), found->second.begin(), found->second.end());
        deferred.byOwner.erase(found);
    } catch (const std::bad_alloc&) {
        // Left waiting for the thread, as if it still ran.
    }
}

}  // namespace

HostThread CallingThread() noexcept {
    if (const HostThread own = Own::Get(); own != 0) [[likely]] return own;
    const HostThread thread = lastGiven.fetch_add(1, std::memory_order_relaxed) + 1;
    Deferred& deferred = DeferredReleases();
    try {
        const std::lock_guard<std::mutex> hold(deferred.mutex);
        deferred.running.insert(thread);
    } catch (const std::bad_alloc&) {
        // Counted as ended: what it owns is given back by any thread.
    }
    WatchThreadEnd(ThreadEndWatch::kHostObjects, OwnerEnded, thread);
    Own::Set(thread);
    return thread;
}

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
        if (deferred.running.count(owner) != 0)
            deferred.byOwner[owner].push_back(object);
        else
            deferred.ownerEnded.push_back(object);
        detail::deferredReleases.fetch_add(1, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        // Kept rather than released on a thread it does not belong to.
    }
}

void detail::ReleaseDeferred() noexcept {
    Deferred& deferred = DeferredReleases();
    if (ProcessExiting()) return;
    const HostThread thread = CallingThread();
    std::vector<IUnknown*> mine, orphaned;
    {
        const std::lock_guard<std::mutex> hold(deferred.mutex);
        orphaned.swap(deferred.ownerEnded);
        const auto found = deferred.byOwner.find(thread);
        if (found != deferred.byOwner.end()) {
            mine.swap(found->second);
            deferred.byOwner.erase(found);
        }
        detail::deferredReleases.fetch_sub(mine.size() + orphaned.size(), std::memory_order_release);
    }
    for (IUnknown* object : mine) foreign::Release(object);
    for (IUnknown* object : orphaned) foreign::Release(object);
}

}  // namespace quillmere
