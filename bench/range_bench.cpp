// Rows 1 to 3: whole ranges of doubles crossing the boundary through the
// exports, against numpy and against the least the C API needs to make the
// same objects (or the same arrays).
#include <cstdio>
#include <cstdlib>

#include "comparison.h"
#include "main_slot.h"
#include "ranges.h"
#include "table.h"

namespace {

using bench::Baseline;
using bench::Gil;
using bench::HostArray;
using bench::Var;
using bench::Work;

PyObject* TolistName() {
    static PyObject* const name = PyUnicode_InternFromString("tolist");
    return name;
}

// The same doubles as the host's range, in a float64 ndarray of its shape.
PyObject* NdarrayLike(size_t rows, size_t columns) {
    const std::string code = "np.arange(" + std::to_string(rows * columns) + ", dtype=np.float64).reshape(" +
                             std::to_string(rows) + ", " + std::to_string(columns) + ") + 0.25";
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* made = PyRun_String(code.c_str(), Py_eval_input, globals, globals);
    if (!made) PyErr_Print();
    return made;
}

// Every side must make what Quillmere makes: run once, untimed, the first
// time the benchmark runs, each output is compared with Quillmere's.
void RequireSameOutput(const bench::Work& quillmere, const std::vector<Baseline>& baselines, bool& checked) {
    if (checked) return;
    checked = true;
    const auto made = [](const bench::Work& work) {
        work.run();
        const Gil gil;
        PyObject* output = bench::MainGlobal("data");
        Py_INCREF(output);
        return output;
    };
    PyObject* expected = made(quillmere);
    quillmere.cleanup();
    for (const Baseline& baseline : baselines) {
        PyObject* output = made(baseline.work);
        baseline.work.cleanup();
        const Gil gil;
        if (PyObject_RichCompareBool(output, expected, Py_EQ) != 1) {
            std::fprintf(stderr, "benchmark baseline %s makes another output\n", baseline.counter.c_str());
            std::exit(1);
        }
        Py_DECREF(output);
    }
    const Gil gil;
    Py_DECREF(expected);
}

// With `collectAfter`, every run of each side is followed by a young
// collection, timed too: the one that scans the lists a conversion made with
// the collector paused, which the next call pays otherwise. Each side also
// starts from a settled collector (a full collection, untimed, once the side
// before it has dropped its output): otherwise which generation that
// collection reaches, and how often the baseline with the collector on runs
// full collections, depend on the counts and the oldest generation's size
// that the side before left.
void RangeToLists(benchmark::State& state, size_t rows, size_t columns, bool collectAfter, bool& checked) {
    const HostArray range = HostArray::Doubles(rows, columns);
    VARIANT view = range.View();
    bench::MainSlot slot("data");
    // Without numpy the rows measure the floor alone.
    const bool numpy = bench::NumpyLoaded();
    PyObject* ndarray = [&]() -> PyObject* {
        if (!numpy) return nullptr;
        const Gil gil;
        return NdarrayLike(rows, columns);
    }();
    const auto finish = [collectAfter] {
        if (collectAfter) bench::CollectYoung();
    };
    const auto clear = [&, collectAfter] {
        slot.Clear();
        if (collectAfter) bench::CollectAll();
    };
    const auto tolist = [&] { return PyObject_CallMethodNoArgs(ndarray, TolistName()); };

    std::vector<Baseline> baselines = {
        {"floor", {[&] {
                       {
                           const Gil gil;
                           slot.Store(bench::FloorListsOfDoubles(range));
                       }
                       finish();
                   },
                   clear}},
    };
    if (numpy) {
        baselines.push_back({"numpy", {[&] {
                                           {
                                               const Gil gil;
                                               slot.Store(tolist());
                                           }
                                           finish();
                                       },
                                       clear}});
    }
    if (numpy && collectAfter) {
        baselines.push_back({"numpy_paused", {[&] {
                                                  {
                                                      const Gil gil;
                                                      const int wasOn = PyGC_Disable();
                                                      PyObject* made = tolist();
                                                      if (wasOn) PyGC_Enable();
                                                      slot.Store(made);
                                                  }
                                                  finish();
                                              },
                                              clear}});
    }
    const Work quillmere{[&] {
                             slot.Put(&view);
                             finish();
                         },
                         clear};
    RequireSameOutput(quillmere, baselines, checked);
    const bench::Totals totals = bench::Compare(state, quillmere, baselines);
    // The floor's own time against numpy's, beside Quillmere's.
    if (numpy) state.counters["floor_vs_numpy"] = totals.baselines[1] > 0 ? totals.baselines[0] / totals.baselines[1] : 0;
    const Gil gil;
    Py_XDECREF(ndarray);
}

void BM_RowsToLists(benchmark::State& state) {
    static bool checked = false;
    RangeToLists(state, 1000, 100, false, checked);
}
BENCHMARK(BM_RowsToLists)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row1 = bench::AddGoal({"1", "1000 x 100 doubles to row lists (PySetItem)", "BM_RowsToLists", "numpy",
                                  "numpy ndarray.tolist()", 1.0}) &&
                  bench::AddGoal({"1", "", "BM_RowsToLists", "floor", "C API floor, same lists", 1.15});

void BM_ColumnToLists(benchmark::State& state) {
    static bool checked = false;
    RangeToLists(state, 1048576, 1, true, checked);
}
BENCHMARK(BM_ColumnToLists)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row2 =
    bench::AddGoal({"2", "1048576 x 1 doubles to row lists, each run followed", "BM_ColumnToLists", "numpy",
                    "numpy tolist(), collector on", 0.35}) &&
    bench::AddGoal({"2", "  by a young collection (PySetItem)", "BM_ColumnToLists", "numpy_paused",
                    "numpy tolist(), collector paused", 1.0}) &&
    bench::AddGoal({"2", "", "BM_ColumnToLists", "floor", "C API floor, collector paused", 1.15}) &&
    bench::AddGoal({"2", "  the C API floor itself, for comparison", "BM_ColumnToLists", "floor_vs_numpy",
                    "numpy tolist(), collector on", 0});

// Row 3: the lists of row 1 back to the host as arrays of arrays.
void BM_ListsToArrays(benchmark::State& state) {
    bench::Exec(OLESTR("lists = [[r * 100 + c + 0.25 for c in range(100)] for r in range(1000)]"));
    Var lists, converted;
    bench::Eval(OLESTR("lists"), lists);
    PyObject* made = nullptr;
    SAFEARRAY* floor = nullptr;
    PyObject* listsObject = nullptr;
    PyObject* array = nullptr;
    {
        const Gil gil;
        listsObject = bench::MainGlobal("lists");
        if (bench::NumpyLoaded()) array = PyObject_GetAttrString(bench::MainGlobal("np"), "array");
    }
    std::vector<Baseline> baselines = {Baseline{"floor",
                                                {[&] {
                                                     const Gil gil;
                                                     floor = bench::FloorArray(listsObject);
                                                 },
                                                 [&] { SafeArrayDestroy(floor); }}}};
    if (array) {
        baselines.push_back(Baseline{"numpy", {[&] {
                                                   const Gil gil;
                                                   made = PyObject_CallOneArg(array, listsObject);
                                               },
                                               [&] {
                                                   const Gil gil;
                                                   Py_CLEAR(made);
                                               }}});
    }
    bench::Compare(state,
                   {[&] { bench::Require(bench::Quillmere().PyConvert(&lists, &converted), "PyConvert"); },
                    [&] { VariantClear(&converted); }},
                   baselines);
    if (converted.vt != VT_EMPTY) state.SkipWithError("PyConvert kept its result");
}
BENCHMARK(BM_ListsToArrays)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row3 = bench::AddGoal({"3", "1000 lists of 100 floats to arrays of arrays", "BM_ListsToArrays", "floor",
                                  "C API floor, same SAFEARRAYs", 1.15}) &&
                  bench::AddGoal({"3", "  (PyConvert)", "BM_ListsToArrays", "numpy",
                                  "numpy.array(lists): an ndarray", 0});

}  // namespace
