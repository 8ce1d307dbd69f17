#include "system.h"

#include <windows.h>
#include <malloc.h>
#include <psapi.h>

#include "table.h"

namespace bench {

namespace {

PROCESS_MEMORY_COUNTERS Counters() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

}  // namespace

// The C runtime's heap gives its free regions back as far as it can.
void TrimHeap() { _heapmin(); }

// Soft and hard faults together: the system counts them as one.
long PageFaults() { return static_cast<long>(Counters().PageFaultCount); }

std::vector<int> Cores() {
    DWORD_PTR process = 0, system = 0;
    std::vector<int> cores;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (int core = 0; core < static_cast<int>(8 * sizeof process); ++core)
            if (process & (DWORD_PTR(1) << core)) cores.push_back(core);
    return cores;
}

void PinTo(int core) { SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << core); }

size_t ResidentBytes() { return Counters().WorkingSetSize; }

}  // namespace bench
