#include "errors/thread_end.h"

namespace quillmere {

namespace {

// Destroyed when the thread ends, after its other variables have gone.
struct Watch {
    PyThreadState* state = nullptr;
    void (*ended)(PyThreadState*) = nullptr;
    ~Watch() {
        if (ended) ended(state);
    }
};

thread_local Watch watch;

}  // namespace

void WatchThreadEnd(PyThreadState* state, void (*ended)(PyThreadState*)) noexcept {
    watch.state = state;
    watch.ended = ended;
}

// The ELF loader has no thread notifications: the thread's variables tell.
void ThreadDetaching() noexcept {}

}  // namespace quillmere
