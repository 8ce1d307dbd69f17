#include "table.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace bench {

namespace {

std::vector<Goal>& Goals() {
    static std::vector<Goal> goals;
    return goals;
}

std::string Line(const std::string& row, const std::string& work, const std::string& against,
                 const std::string& measured, const std::string& goal, const std::string& verdict) {
    char line[512];
    std::snprintf(line, sizeof line, "%-4s %-50s %-30s %12s %12s  %s", row.c_str(), work.c_str(), against.c_str(),
                  measured.c_str(), goal.c_str(), verdict.c_str());
    return line;
}

std::string Fixed(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

bool AddGoal(Goal goal) {
    Goals().push_back(std::move(goal));
    return true;
}

void Results::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        Kept& kept = kept_[run.run_name.function_name];
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (median || (run.run_type == Run::RT_Iteration && !kept.median)) kept = {run.counters, median};
    }
}

const benchmark::UserCounters* Results::CountersOf(const std::string& benchmark) const {
    const auto found = kept_.find(benchmark);
    return found == kept_.end() ? nullptr : &found->second.counters;
}

void WriteTable(const Results& results, const std::vector<Figure>& figures) {
    std::ostringstream lines;
    for (const Goal& goal : Goals()) {
        const benchmark::UserCounters* counters = results.CountersOf(goal.benchmark);
        if (!counters || !counters->count(goal.counter)) continue;
        const double ratio = counters->at(goal.counter).value;
        lines << Line(goal.row, goal.work, goal.against, Fixed(ratio, "%.3f x"), Fixed(goal.limit, "<= %.2f x"),
                      ratio <= goal.limit ? "meets" : "MISSES")
              << '\n';
    }
    for (const Figure& figure : figures)
        lines << Line(figure.row, figure.work, figure.against, figure.measured, figure.goal,
                      figure.verdict)
              << '\n';

    if (const char* path = std::getenv("QUILLMERE_BENCH_TABLE")) {
        std::ofstream(path, std::ios::app) << lines.str();
        return;
    }
    std::cout << '\n' << Line("#", "Quillmere work", "against", "measured", "goal", "") << '\n' << lines.str();
}

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

std::string Mebibytes(double bytes) { return Fixed(bytes / (1024.0 * 1024.0), "%.2f MiB"); }

}  // namespace bench
