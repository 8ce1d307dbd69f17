#include "errors/thread_end.h"

#include <pthread.h>
#include <stdlib.h>

namespace quillmere {

namespace {

struct Watches {
    struct {
        void (*ended)(uint64_t);
        uint64_t value;
    } watch[kThreadEndWatches];
};

// A key's destructor runs once the thread's C++ thread-local variables are
// destroyed: a host's that gives back a result still finds the thread's own
// state in place.
void Ended(void* record) {
    auto* watches = static_cast<Watches*>(record);
    for (const auto& watch : watches->watch)
        if (watch.ended) watch.ended(watch.value);
    free(watches);
}

pthread_key_t* Key() {
    static pthread_key_t key;
    static const bool made = pthread_key_create(&key, Ended) == 0;
    return made ? &key : nullptr;
}

}  // namespace

void WatchThreadEnd(ThreadEndWatch kind, void (*ended)(uint64_t), uint64_t value) noexcept {
    pthread_key_t* key = Key();
    if (!key) return;  // what was kept for the thread then stays when it ends
    auto* watches = static_cast<Watches*>(pthread_getspecific(*key));
    if (!watches) {
        watches = static_cast<Watches*>(calloc(1, sizeof(Watches)));
        if (!watches || pthread_setspecific(*key, watches) != 0) {
            free(watches);
            return;
        }
    }
    watches->watch[static_cast<int>(kind)] = {ended, value};
}

// The ELF loader has no thread notifications: the thread's key tells.
void ThreadDetaching() noexcept {}

}  // namespace quillmere
