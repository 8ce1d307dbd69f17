// What the benchmarks ask of the system, which differs by platform
// (system_posix.cpp, system_windows.cpp).
#pragma once

#include <vector>

namespace bench {

// Gives the C heap's free pages back to the system, so that the next timed run
// starts from the same allocator state as any other.
void TrimHeap();

// The page faults this process has taken so far (on Linux the minor ones,
// which are what a run's allocations cost).
long PageFaults();

// The cores this process may run on, in order, and pinning the calling thread
// to one of them.
std::vector<int> Cores();
void PinTo(int core);

}  // namespace bench
