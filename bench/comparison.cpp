#include "comparison.h"

#include <algorithm>
#include <chrono>

#include "system.h"

namespace bench {

namespace {

// One timed run. The C heap is trimmed first, untimed, so that every run of
// every side starts from the same allocator state: without it a side that
// follows one which left freed pages behind finds them mapped and touched,
// and its time counts fewer page faults than the other's.
double TimeOnce(const Work& work, double& faults) {
    TrimHeap();
    const long faultsBefore = PageFaults();
    const auto start = std::chrono::steady_clock::now();
    work.run();
    const auto end = std::chrono::steady_clock::now();
    faults += static_cast<double>(PageFaults() - faultsBefore);
    work.cleanup();
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

Totals Compare(benchmark::State& state, const Work& quillmere, const std::vector<Baseline>& baselines) {
    Totals totals;
    totals.baselines.resize(baselines.size());
    double ownFaults = 0;
    std::vector<double> baselineFaults(baselines.size());
    // Side 0 is Quillmere's, side i + 1 baseline i.
    const size_t sides = baselines.size() + 1;
    std::vector<size_t> order(sides);
    size_t round = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < sides; ++i) order[i] = (i + round) % sides;
        if ((round / sides) % 2) std::reverse(order.begin(), order.end());
        ++round;
        double own = 0;
        for (const size_t side : order) {
            if (side == 0)
                own = TimeOnce(quillmere, ownFaults);
            else
                totals.baselines[side - 1] += TimeOnce(baselines[side - 1].work, baselineFaults[side - 1]);
        }
        totals.quillmere += own;
        state.SetIterationTime(own);
        ++totals.iterations;
    }
    const double iterations = totals.iterations > 0 ? static_cast<double>(totals.iterations) : 1;
    state.counters[kFaults] = ownFaults / iterations;
    for (size_t i = 0; i < baselines.size(); ++i) {
        state.counters[baselines[i].counter] =
            totals.baselines[i] > 0 ? totals.quillmere / totals.baselines[i] : 0;
        state.counters[baselines[i].counter + kFaultsSuffix] = baselineFaults[i] / iterations;
    }
    return totals;
}

}  // namespace bench
