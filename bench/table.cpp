/*
 * Collects what the benchmarks register and measure, and turns it into text lines tagged with
 * their table's name. The Add functions fill lists that live as long as the program; the reporter
 * files each repetition's counters under its benchmark's name, and WriteTable joins the two by
 * those names. Registration and the runs must therefore both be finished before WriteTable is
 * called. A name that matches no run gives an empty list of values rather than an error, and the
 * writers test for that before they take a median.
 */
#include "table.h"

#include "comparison.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

namespace bench {

namespace {

// A function-local static is built on first use, so goals registered by namespace-scope
// initialisers in other translation units find the list ready, whatever order those units are
// initialised in.
std::vector<Goal>& Goals() {
    static std::vector<Goal> goals;
    return goals;
}

std::vector<CurveColumn>& CurveColumns() {
    static std::vector<CurveColumn> columns;
    return columns;
}

std::vector<Rate>& Rates() {
    static std::vector<Rate> rates;
    return rates;
}

std::string Fixed(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string GoalLine(const std::string& row, const std::string& work, const std::string& against,
                     const std::string& low, const std::string& middle, const std::string& high,
                     const std::string& goal, const std::string& verdict) {
    char line[640];
    std::snprintf(line, sizeof line, "%-4s %-52s %-40s %8s %8s %8s %11s  %s", row.c_str(), work.c_str(),
                  against.c_str(), low.c_str(), middle.c_str(), high.c_str(), goal.c_str(), verdict.c_str());
    return line;
}

// The measured text is 26 wide to span GoalLine's three ratio columns (3 * 8 and two spaces), so
// the widths of both functions have to change together.
std::string FigureLine(const Figure& figure) {
    char line[640];
    std::snprintf(line, sizeof line, "%-4s %-52s %-40s %26s %11s  %s", figure.row.c_str(), figure.work.c_str(),
                  figure.against.c_str(), figure.measured.c_str(), figure.goal.c_str(), figure.verdict.c_str());
    return line;
}

// Takes a copy because it sorts. `values` must not be empty, which callers check first. {3, 1, 2}
// gives 2, and {4, 1, 2, 3} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// "min/median/max" of the repetitions.
std::string Spread(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return Fixed(*low, "%.1f") + Fixed(Median(values), "/%.1f") + Fixed(*high, "/%.1f");
}

// The curve's benchmarks are named "<function>/<N>".
std::string CurveCell(const Results& results, const std::string& name) {
    const std::vector<double> own = results.ValuesOf(name, kNsPerElement);
    const std::vector<double> floor = results.ValuesOf(name, kFloorNsPerElement);
    // An empty cell keeps the column's place in the row when this benchmark was not run at that N.
    // A full cell reads "1.0/1.2/1.5 (0.9/1.0/1.1)", with the floor in brackets.
    if (own.empty()) return "";
    std::string cell = Spread(own);
    if (!floor.empty()) cell += " (" + Spread(floor) + ")";
    return cell;
}

// Keeps the note short: 12345 becomes "12k", 250 stays "250" and 3.5 stays "3.5".
std::string Count(double value) {
    if (value >= 10000) return Fixed(value / 1000, "%.0fk");
    if (value >= 10) return Fixed(value, "%.0f");
    return Fixed(value, "%.1f");
}

// Each side's page faults a run, shown when they differ by more than a tenth:
// a ratio then measures the kernel's work as well as the sides'.
std::string FaultsNote(const Results& results, const Goal& goal) {
    const std::vector<double> own = results.ValuesOf(goal.benchmark, kFaults);
    // The other side's faults are stored under the goal's own counter name plus the suffix, so a
    // "numpy" goal is compared with numpy's faults and not the floor's.
    const std::vector<double> other = results.ValuesOf(goal.benchmark, goal.counter + kFaultsSuffix);
    if (own.empty() || other.empty()) return "";
    const double a = Median(own), b = Median(other);
    const double larger = std::max(a, b), smaller = std::min(a, b);
    // Medians of 8 and 2 give no note because both are small, nor do 105 and 100; 120 and 100 do.
    // Multiplying instead of dividing keeps a smaller side of zero harmless.
    if (larger < 10 || larger <= smaller * 1.1) return "";
    return "  faults " + Count(a) + " vs " + Count(b);
}

std::string CurveLine(const std::string& first, const std::vector<std::string>& cells) {
    char text[64];
    std::snprintf(text, sizeof text, "%-10s", first.c_str());
    std::string line = text;
    for (const std::string& cell : cells) {
        // The buffer is reused for each cell and cuts one longer than 62 characters; the line
        // itself can grow with the number of columns.
        std::snprintf(text, sizeof text, " %32s", cell.c_str());
        line += text;
    }
    return line;
}

void WriteCurve(const Results& results, std::ostringstream& lines) {
    std::set<long long> sizes;
    // Gathers each N that at least one column measured, sorted and without duplicates, so that
    // columns run at different sizes share rows. Only powers of ten up to 1000000000 are looked
    // up: a benchmark run at N = 500 would not show.
    for (const CurveColumn& column : CurveColumns())
        for (long long n = 1; n <= 1000000000LL; n *= 10)
            if (!results.ValuesOf(column.benchmark + "/" + std::to_string(n), kNsPerElement).empty())
                sizes.insert(n);
    if (sizes.empty()) return;
    std::vector<std::string> headings;
    for (const CurveColumn& column : CurveColumns()) headings.push_back(column.heading);
    lines << "curve\t" << CurveLine("N", headings) << '\n';
    for (long long n : sizes) {
        std::vector<std::string> cells;
        for (const CurveColumn& column : CurveColumns())
            cells.push_back(CurveCell(results, column.benchmark + "/" + std::to_string(n)));
        lines << "curve\t" << CurveLine(std::to_string(n), cells) << '\n';
    }
}

// The unit is written once, at the end: 38000, 40000 and 41000 give "38/40/41k". `values` must not
// be empty.
std::string Thousands(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return Fixed(*low / 1000, "%.0f") + Fixed(Median(values) / 1000, "/%.0f") + Fixed(*high / 1000, "/%.0fk");
}

void WriteRates(const Results& results, std::ostringstream& lines) {
    for (const Rate& rate : Rates()) {
        const std::vector<double> own = results.ValuesOf(rate.benchmark, kCallsPerSecond);
        const std::vector<double> floor = results.ValuesOf(rate.benchmark, kFloorCallsPerSecond);
        // A rate needs both sides, unlike a curve cell, which can show its own figures without a
        // floor.
        if (own.empty() || floor.empty()) continue;
        char line[160];
        std::snprintf(line, sizeof line, "%-10s %24s %24s", rate.heading.c_str(), Thousands(own).c_str(),
                      Thousands(floor).c_str());
        lines << "rates\t" << line << '\n';
    }
}

}  // namespace

// Returning true lets registrations be chained with && in one initialiser without cutting the
// chain short.
bool AddRate(Rate rate) {
    Rates().push_back(std::move(rate));
    return true;
}

bool AddGoal(Goal goal) {
    Goals().push_back(std::move(goal));
    return true;
}

bool AddCurveColumn(CurveColumn column) {
    CurveColumns().push_back(std::move(column));
    return true;
}

void Results::ReportRuns(const std::vector<Run>& runs) {
    // Repeated runs are shown by their aggregates only; the table needs each.
    std::vector<Run> aggregates;
    for (const Run& run : runs)
        if (run.run_type == Run::RT_Aggregate) aggregates.push_back(run);
    ConsoleReporter::ReportRuns(aggregates.empty() ? runs : aggregates);
    for (const Run& run : runs) {
        // Aggregates are left out because a mean or a deviation counted as one more repetition
        // would distort the minimum, median and maximum.
        if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
        // Rebuilt from function and arguments so that suffixes such as "/manual_time" stay out of
        // the key: BM_Threads with argument 4 is stored as "BM_Threads/4", as the goals spell it.
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        for (const auto& [counter, value] : run.counters) values_[name][counter].push_back(value.value);
    }
}

std::vector<double> Results::ValuesOf(const std::string& benchmark, const std::string& counter) const {
    const auto found = values_.find(benchmark);
    if (found == values_.end()) return {};
    const auto values = found->second.find(counter);
    return values == found->second.end() ? std::vector<double>() : values->second;
}

void WriteTable(const Results& results, const std::vector<Figure>& figures) {
    std::ostringstream lines;
    // The work of lines left out (a peer that this interpreter lacks) before a
    // row's first measured line, which shows it: the first part on that line
    // when it has none of its own, the rest below it.
    std::vector<std::string> unshown;
    std::string row;
    bool rowShown = false;
    // Goals of one row must be registered next to each other, since a change of row drops the work
    // still waiting and starts afresh.
    for (const Goal& goal : Goals()) {
        if (goal.row != row) {
            unshown.clear();
            row = goal.row;
            rowShown = false;
        }
        const std::vector<double> ratios = results.ValuesOf(goal.benchmark, goal.counter);
        if (ratios.empty()) {
            if (!rowShown && !goal.work.empty()) unshown.push_back(goal.work);
            continue;
        }
        std::string work = goal.work;
        // With goals "A" and "B" not run and a third, without work of its own, measured, the
        // third's line shows "A" and a line with only "B" follows it.
        if (work.empty() && !unshown.empty()) {
            work = unshown.front();
            unshown.erase(unshown.begin());
        }
        const double median = Median(ratios);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        // Only the median decides: with a limit of 1.05, ratios of 1.00, 1.04 and 1.20 meet the
        // goal. A limit of zero leaves goal and verdict blank.
        const bool hasGoal = goal.limit > 0;
        lines << "goals\t"
              << GoalLine(goal.row, work, goal.against, Fixed(*low, "%.3f"), Fixed(median, "%.3f"),
                          Fixed(*high, "%.3f"), hasGoal ? Fixed(goal.limit, "<= %.2f") : "",
                          hasGoal ? (median <= goal.limit ? "meets" : "MISSES") : "")
              << FaultsNote(results, goal) << '\n';
        rowShown = true;
        for (const std::string& rest : unshown) lines << "goals\t" << GoalLine(row, rest, "", "", "", "", "", "") << '\n';
        unshown.clear();
    }
    for (const Figure& figure : figures) lines << "figures\t" << FigureLine(figure) << '\n';
    WriteCurve(results, lines);
    WriteRates(results, lines);

    // Append mode keeps the lines that other benchmark programs wrote before. Once the variable is
    // set, nothing is printed to the console.
    if (const char* path = std::getenv("QUILLMERE_BENCH_TABLE")) {
        // C streams: on Windows the C++ runtime's file streams are built for
        // another C runtime than the one linked here.
        if (FILE* file = std::fopen(path, "ab")) {
            std::fputs(lines.str().c_str(), file);
            std::fclose(file);
        }
        return;
    }
    std::cout << '\n' << lines.str();
}

std::string Mebibytes(double bytes) { return Fixed(bytes / (1024.0 * 1024.0), "%.2f MiB"); }

}  // namespace bench
