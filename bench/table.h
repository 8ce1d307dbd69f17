// The goals the benchmarks are held to, and the tables that show what was
// measured: each ratio's minimum, median and maximum over the repetitions
// beside its goal; the memory figures; the cost per element as N grows. Each
// benchmark program writes its own lines; scripts/bench puts the programs'
// lines together under one header per table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A ratio (Quillmere ÷ baseline) that one benchmark measures in every
// repetition, and the most its median may be.
struct Goal {
    // Lines are printed in the order of their row's number, then as registered.
    std::string row;
    std::string work;       // empty: the row's work of the line before
    std::string benchmark;  // as registered
    std::string counter;    // the benchmark's counter holding the ratio
    std::string against;
    // Zero: the ratio is shown for comparison and has no goal.
    double limit = 0;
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

// One column of the cost curve: a benchmark registered with one argument, N,
// that sets the counters kNsPerElement and kFloorNsPerElement.
struct CurveColumn {
    std::string heading;
    std::string benchmark;
};
inline constexpr const char* kNsPerElement = "ns_per_element";
inline constexpr const char* kFloorNsPerElement = "floor_ns_per_element";

bool AddCurveColumn(CurveColumn column);

// One line of the thread curve: a benchmark that sets the counters
// kCallsPerSecond and kFloorCallsPerSecond, shown as calls a second.
struct Rate {
    std::string heading;
    std::string benchmark;
};
inline constexpr const char* kCallsPerSecond = "calls_per_s";
inline constexpr const char* kFloorCallsPerSecond = "floor_calls_per_s";

bool AddRate(Rate rate);

// Shows the runs as the console reporter does (a repeated benchmark by its
// aggregates), and keeps every repetition's counters of each benchmark (by
// its name with its arguments).
class Results : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Each repetition's value of the counter; empty when it never ran.
    std::vector<double> ValuesOf(const std::string& benchmark, const std::string& counter) const;

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> values_;
};

// Appends this program's lines (a goal's line only when its benchmark ran)
// to the file that QUILLMERE_BENCH_TABLE names, or prints them when that is
// not set. Each line starts with its table's name ("goals", "figures",
// "curve", "rates") and a tab.
void WriteTable(const Results& results, const std::vector<Figure>& figures);

// The resident memory of this process, in bytes (system_posix.cpp, system_windows.cpp).
size_t ResidentBytes();
std::string Mebibytes(double bytes);

}  // namespace bench
