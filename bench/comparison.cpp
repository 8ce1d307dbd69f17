/*
 * Times the measured work and each of its baselines once per iteration with a steady clock, adding
 * up the seconds for each side. When the loop ends, the sums become one ratio counter per
 * baseline, and the sums themselves go back to the caller.
 */
#include "comparison.h"

#include <chrono>

namespace bench {

namespace {

double TimeOnce(const Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work.run();
    const auto end = std::chrono::steady_clock::now();
    // Runs after the end time is read, so freeing the result costs neither side.
    work.cleanup();
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

Totals Compare(benchmark::State& state, const Work& quillmere, const std::vector<Baseline>& baselines) {
    Totals totals;
    totals.baselines.resize(baselines.size());
    bool quillmereFirst = true;
    for (auto _ : state) {
        double own = 0;
        if (quillmereFirst) own = TimeOnce(quillmere);
        for (size_t i = 0; i < baselines.size(); ++i) totals.baselines[i] += TimeOnce(baselines[i].work);
        if (!quillmereFirst) own = TimeOnce(quillmere);
        quillmereFirst = !quillmereFirst;
        totals.quillmere += own;
        state.SetIterationTime(own);
        ++totals.iterations;
    }
    // A ratio of sums, not a mean of ratios: 2.6 s against 2.0 s gives 1.3. A baseline with no
    // measured time gives 0.
    for (size_t i = 0; i < baselines.size(); ++i)
        state.counters[baselines[i].counter] =
            totals.baselines[i] > 0 ? totals.quillmere / totals.baselines[i] : 0;
    return totals;
}

}  // namespace bench
