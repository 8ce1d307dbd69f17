// Quillmere's work and its baselines, timed in turn within every iteration of
// one benchmark, so that all of them meet the machine in the same state. Only
// the ratios are kept as results: absolute times wander on shared machines.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Work {
    std::function<void()> run;
    // Untimed: gives back what `run` made (the host frees a result on its own time).
    std::function<void()> cleanup = [] {};
};

struct Baseline {
    // The counter that receives Quillmere's time divided by this one's.
    std::string counter;
    Work work;
};

// The seconds each side took over all iterations of one repetition.
struct Totals {
    double quillmere = 0;
    std::vector<double> baselines;
    int64_t iterations = 0;
};

// The page faults a run of Quillmere's side takes, on average over the
// repetition; each baseline's are under its counter's name with this suffix.
inline constexpr const char* kFaults = "faults";
inline constexpr const char* kFaultsSuffix = "_faults";

// The benchmark's loop. Every iteration times `quillmere` and each baseline
// once, in an order that turns and reverses from one iteration to the next,
// so that each side follows each other side as often and none always runs on
// the caches and the allocator's arenas another left; each run starts on a
// trimmed C heap.
// The iteration time reported is Quillmere's, so register the benchmark with
// UseManualTime(). Each baseline's counter receives the repetition's ratio.
Totals Compare(benchmark::State& state, const Work& quillmere, const std::vector<Baseline>& baselines);

}  // namespace bench
