#include "errors/thread_end.h"

#include <windows.h>

namespace quillmere {

namespace {

// The destructors of a thread's C++ variables cannot be relied on here: with
// mingw-w64 they may run after the thread's storage for them is gone. A slot
// of the system's own thread storage and the loader's DLL_THREAD_DETACH are
// used instead.
struct Watches {
    struct {
        void (*ended)(uint64_t);
        uint64_t value;
    } watch[kThreadEndWatches];
};

DWORD Slot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

}  // namespace

void WatchThreadEnd(ThreadEndWatch kind, void (*ended)(uint64_t), uint64_t value) noexcept {
    if (Slot() == TLS_OUT_OF_INDEXES) return;
    auto* watches = static_cast<Watches*>(TlsGetValue(Slot()));
    if (!watches) {
        watches = static_cast<Watches*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Watches)));
        if (!watches) return;  // what was kept for the thread then stays when it ends
        TlsSetValue(Slot(), watches);
    }
    watches->watch[static_cast<int>(kind)] = {ended, value};
}

void ThreadDetaching() noexcept {
    if (Slot() == TLS_OUT_OF_INDEXES) return;
    auto* watches = static_cast<Watches*>(TlsGetValue(Slot()));
    if (!watches) return;
    TlsSetValue(Slot(), nullptr);
    const Watches ending = *watches;
    HeapFree(GetProcessHeap(), 0, watches);
    for (const auto& watch : ending.watch)
        if (watch.ended) watch.ended(watch.value);
}

}  // namespace quillmere
