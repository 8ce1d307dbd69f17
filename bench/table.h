// The goals the benchmarks are held to, and the table that shows each measured
// figure beside its goal. Each benchmark program writes its own lines of the
// table; scripts/bench puts the programs' lines together under one header.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A ratio (Quillmere ÷ baseline) that one benchmark measures, and the most it may be.
struct Goal {
    std::string row;
    std::string work;
    std::string benchmark;  // as registered
    std::string counter;    // the benchmark's counter holding the ratio
    std::string against;
    double limit;
};

// Registers a goal from namespace scope: `const bool registered = AddGoal({...});`.
bool AddGoal(Goal goal);

// A figure measured outside the benchmarks, with its verdict already decided.
struct Figure {
    std::string row;
    std::string work;
    std::string against;
    std::string measured;
    std::string goal;
    std::string verdict;  // "meets", "MISSES", or empty for a figure only reported
};

// Shows the runs as the console reporter does, and keeps each benchmark's
// counters: the median of its repetitions, or its one run.
class Results : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    const benchmark::UserCounters* CountersOf(const std::string& benchmark) const;

private:
    struct Kept {
        benchmark::UserCounters counters;
        bool median = false;
    };
    std::map<std::string, Kept> kept_;
};

// Appends this program's lines (a goal's line only when its benchmark ran)
// to the file that QUILLMERE_BENCH_TABLE names, or prints the table when
// that is not set.
void WriteTable(const Results& results, const std::vector<Figure>& figures);

// The resident memory of this process, in bytes.
size_t ResidentBytes();
std::string Mebibytes(double bytes);

}  // namespace bench
