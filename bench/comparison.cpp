#include "comparison.h"

#include <chrono>

namespace bench {

namespace {

double TimeOnce(const Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work.run();
    const auto end = std::chrono::steady_clock::now();
    work.cleanup();
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

void Compare(benchmark::State& state, const Work& quillmere, const std::vector<Baseline>& baselines) {
    double ownTotal = 0;
    std::vector<double> baselineTotals(baselines.size());
    bool quillmereFirst = true;
    for (auto _ : state) {
        double own = 0;
        if (quillmereFirst) own = TimeOnce(quillmere);
        for (size_t i = 0; i < baselines.size(); ++i) baselineTotals[i] += TimeOnce(baselines[i].work);
        if (!quillmereFirst) own = TimeOnce(quillmere);
        quillmereFirst = !quillmereFirst;
        ownTotal += own;
        state.SetIterationTime(own);
    }
    for (size_t i = 0; i < baselines.size(); ++i)
        state.counters[baselines[i].counter] = baselineTotals[i] > 0 ? ownTotal / baselineTotals[i] : 0;
}

}  // namespace bench
