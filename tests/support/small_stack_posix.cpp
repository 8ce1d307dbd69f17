/*
 * Runs the work on a pthread of the requested stack size, joined before returning because the
 * thread only borrows `work`.
 */
#include <pthread.h>

#include "small_stack.h"

namespace testing_support {

namespace {

void* Run(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

bool RunWithStack(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool made = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                      pthread_create(&thread, &attributes, Run, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    // `thread` is set only when creation succeeded, so `made` must guard the join.
    return made && pthread_join(thread, nullptr) == 0;
}

}  // namespace testing_support
