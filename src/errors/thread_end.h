// Telling when a host thread ends, so that the thread state the library made
// for it can be given back. How a thread's end is seen differs by platform:
// thread_end_posix.cpp and thread_end_windows.cpp implement this header.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// Calls `ended(state)` when the calling thread ends; one state per thread.
// `ended` runs on the ending thread, where it must not wait for anything.
void WatchThreadEnd(PyThreadState* state, void (*ended)(PyThreadState*)) noexcept;

// The loader's DLL_THREAD_DETACH: the calling thread is ending (Windows).
void ThreadDetaching() noexcept;

}  // namespace quillmere
