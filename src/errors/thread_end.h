// Telling when a thread ends, so that what the library keeps for it can be
// given back. How a thread's end is seen differs by platform:
// thread_end_posix.cpp and thread_end_windows.cpp implement this header.
#pragma once

#include <cstdint>

namespace quillmere {

// What is watched: each kind has one watch per thread, set again replacing it.
enum class ThreadEndWatch { kThreadState, kHostObjects };
inline constexpr int kThreadEndWatches = 2;

// Calls `ended(value)` when the calling thread ends, after the destructors of
// its C++ thread-local variables (a host's may still call the library), on
// the ending thread, where it must not wait for anything.
void WatchThreadEnd(ThreadEndWatch kind, void (*ended)(uint64_t), uint64_t value) noexcept;

// The loader's DLL_THREAD_DETACH: the calling thread is ending (Windows).
void ThreadDetaching() noexcept;

}  // namespace quillmere
