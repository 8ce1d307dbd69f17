#include "errors/thread_end.h"

#include <windows.h>

namespace quillmere {

namespace {

// The destructors of a thread's C++ variables cannot be relied on here: with
// mingw-w64 they may run after the thread's storage for them is gone. A slot
// of the system's own thread storage and the loader's DLL_THREAD_DETACH are
// used instead.
struct Watch {
    PyThreadState* state;
    void (*ended)(PyThreadState*);
};

DWORD Slot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

}  // namespace

void WatchThreadEnd(PyThreadState* state, void (*ended)(PyThreadState*)) noexcept {
    if (Slot() == TLS_OUT_OF_INDEXES) return;
    auto* watch = static_cast<Watch*>(TlsGetValue(Slot()));
    if (!watch) {
        watch = static_cast<Watch*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Watch)));
        if (!watch) return;  // the state then stays when the thread ends
        TlsSetValue(Slot(), watch);
    }
    *watch = {state, ended};
}

void ThreadDetaching() noexcept {
    if (Slot() == TLS_OUT_OF_INDEXES) return;
    auto* watch = static_cast<Watch*>(TlsGetValue(Slot()));
    if (!watch) return;
    TlsSetValue(Slot(), nullptr);
    const Watch ending = *watch;
    HeapFree(GetProcessHeap(), 0, watch);
    if (ending.ended) ending.ended(ending.state);
}

}  // namespace quillmere
