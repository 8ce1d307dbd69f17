// The cost curve: nanoseconds per element for N = 10^2 ... 10^7, doubles and
// texts, host to Python (PySetItem of a one-dimensional array) and back
// (PyConvert of a list), each beside its floor in the same process.
#include <memory>

#include "comparison.h"
#include "main_slot.h"
#include "ranges.h"
#include "table.h"

namespace {

using bench::Baseline;
using bench::Gil;
using bench::HostArray;
using bench::Var;

enum class Element { kDouble, kText };

// The host's array of one size, kept across the repetitions of a benchmark:
// making ten million BSTRs takes longer than converting them.
const HostArray& SourceArray(Element element, size_t count) {
    // One array is held at a time, so asking for another size or element kind replaces it. A
    // reference returned earlier is dangling from then on.
    static std::unique_ptr<HostArray> kept;
    static Element keptElement;
    static size_t keptCount = 0;
    if (!kept || keptElement != element || keptCount != count) {
        // Frees the old array before the new one is built, so that two of the largest size never
        // take up memory together.
        kept.reset();
        kept = std::make_unique<HostArray>(element == Element::kDouble
                                               ? HostArray::Doubles(count, 0)
                                               : HostArray::Texts(bench::SampleTexts(
                                                     count, {OLESTR("r"), OLESTR("o"), OLESTR("w"), OLESTR("s")})));
        keptElement = element;
        keptCount = count;
    }
    return *kept;
}

void SetCounters(benchmark::State& state, const bench::Totals& totals, size_t count) {
    const double elements = static_cast<double>(totals.iterations) * static_cast<double>(count);
    // A loop that never ran leaves no elements to divide by, and then no counters are set.
    if (elements == 0) return;
    // Seconds over all iterations become nanoseconds per element: 0.002 s for 2 iterations of 1000
    // elements gives 0.002 / 2000 * 1e9 = 1000. The line below reads the first baseline, so the
    // floor has to be passed first.
    state.counters[bench::kNsPerElement] = totals.quillmere / elements * 1e9;
    state.counters[bench::kFloorNsPerElement] = totals.baselines[0] / elements * 1e9;
}

void IntoPython(benchmark::State& state, Element element) {
    const auto count = static_cast<size_t>(state.range(0));
    const HostArray& source = SourceArray(element, count);
    VARIANT view = source.View();
    bench::MainSlot slot("curve");
    // Both sides store into the same slot and share this cleanup, so dropping the previous object
    // is not charged to the store that follows.
    const auto clear = [&] { slot.Clear(); };
    const bench::Totals totals =
        bench::Compare(state, {[&] { slot.Put(&view); }, clear},
                       {Baseline{"floor", {[&] {
                                               // The floor uses the C API directly, so it takes the
                                               // lock itself, inside its timed part.
                                               const Gil gil;
                                               slot.Store(element == Element::kDouble
                                                              ? bench::FloorListsOfDoubles(source)
                                                              : bench::FloorListOfTexts(source, bench::TextFloor::kUnits));
                                           },
                                           clear}}});
    SetCounters(state, totals, count);
}

// The array is first put into Python as the global `curve`. The list is then held twice, as a
// VARIANT for the export and as a plain pointer for the floor, so both sides convert the same
// object.
void ToHost(benchmark::State& state, Element element) {
    const auto count = static_cast<size_t>(state.range(0));
    VARIANT view = SourceArray(element, count).View();
    bench::MainSlot slot("curve");
    slot.Put(&view);
    Var list, converted;
    bench::Eval(OLESTR("curve"), list);
    PyObject* listObject = nullptr;
    {
        const Gil gil;
        listObject = bench::MainGlobal("curve");
    }
    // Captured by reference, so that the cleanup destroys the array the run has just made.
    SAFEARRAY* floor = nullptr;
    const bench::Totals totals = bench::Compare(
        state,
        {[&] { bench::Require(bench::Quillmere().PyConvert(&list, &converted), "PyConvert"); },
         [&] { VariantClear(&converted); }},
        {Baseline{"floor",
                  {[&] {
                       const Gil gil;
                       floor = bench::FloorArray(listObject);
                   },
                   [&] { SafeArrayDestroy(floor); }}}});
    SetCounters(state, totals, count);
    // Kept until the comparison is over, because both sides read the list in every iteration.
    VariantClear(&list);
    slot.Clear();
}

void BM_CurveDoublesIn(benchmark::State& state) { IntoPython(state, Element::kDouble); }
void BM_CurveDoublesOut(benchmark::State& state) { ToHost(state, Element::kDouble); }
void BM_CurveTextsIn(benchmark::State& state) { IntoPython(state, Element::kText); }
void BM_CurveTextsOut(benchmark::State& state) { ToHost(state, Element::kText); }

// Three repetitions a size, each of at least a tenth of a second: the curve
// shows a shape, not a goal.
#define CURVE(function)                                                                                  \
    BENCHMARK(function)->RangeMultiplier(10)->Range(100, 10000000)->UseManualTime()->MinTime(0.1)->Repetitions(3)

// Steps of ten from 100 to 10000000 give six sizes, and three repetitions make 18 runs for each
// function. Repetitions of one size follow one another by default, which lets SourceArray hand
// back the array it kept.
CURVE(BM_CurveDoublesIn);
CURVE(BM_CurveDoublesOut);
CURVE(BM_CurveTextsIn);
CURVE(BM_CurveTextsOut);

const bool curve = bench::AddCurveColumn({"doubles in", "BM_CurveDoublesIn"}) &&
                   bench::AddCurveColumn({"doubles out", "BM_CurveDoublesOut"}) &&
                   bench::AddCurveColumn({"texts in", "BM_CurveTextsIn"}) &&
                   bench::AddCurveColumn({"texts out", "BM_CurveTextsOut"});

}  // namespace
