// Rows 1 to 3: whole ranges crossing the boundary, against numpy and against
// the least the C API needs to make (or read) the same objects.
#include <memory>

#include "comparison.h"
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "interpreter.h"
#include "platform/oleauto.h"
#include "table.h"

namespace {

using bench::Baseline;
using bench::Work;
using quillmere::PyObjectRef;

// A rows x columns range as the host hands it over (1-based, column-major
// VARIANTs holding doubles), and the same doubles in a float64 ndarray.
class Range {
public:
    // Both bounds start at 1, as a host's range does, but the elements are filled through pvData,
    // which counts from 0 whatever the lower bounds are.
    Range(size_t rows, size_t columns) : rows_(rows), columns_(columns) {
        SAFEARRAYBOUND bounds[] = {{static_cast<ULONG>(rows), 1}, {static_cast<ULONG>(columns), 1}};
        array_ = SafeArrayCreate(VT_VARIANT, 2, bounds);
        auto* elements = static_cast<VARIANT*>(array_->pvData);
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < columns; ++c) {
                // The first dimension varies fastest. With 1000 rows, row 2 and column 3 lie at 2
                // + 3 * 1000 = 3002.
                VARIANT& element = elements[r + c * rows];
                element.vt = VT_R8;
                element.dblVal = Value(r, c);
            }
        }
        // numpy fills row by row, so element (r, c) is r * columns + c + 0.25, the same number
        // Value gives. The expression needs `np` to be imported before a Range is made.
        ndarray_ = bench::Run("np.arange(" + std::to_string(rows * columns) + ", dtype=np.float64).reshape(" +
                              std::to_string(rows) + ", " + std::to_string(columns) + ") + 0.25");
    }
    Range(const Range&) = delete;
    Range& operator=(const Range&) = delete;
    ~Range() { SafeArrayDestroy(array_); }

    // The VARIANT borrows the array, which the destructor destroys. Clearing the view would free
    // the array under the Range and lead to a second destroy.
    VARIANT View() const {
        VARIANT view;
        VariantInit(&view);
        view.vt = VT_ARRAY | VT_VARIANT;
        view.parray = array_;
        return view;
    }
    PyObject* ndarray() const { return ndarray_.get(); }

    // The same lists of floats, made straight from the VARIANTs' doubles with
    // the collector suspended: no type dispatch, no checks.
    PyObject* FloorLists() const {
        const auto* elements = static_cast<const VARIANT*>(array_->pvData);
        // Returns whether the collector was on, so that a collector already off stays off
        // afterwards.
        const int collecting = PyGC_Disable();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(rows_));
        for (size_t r = 0; r < rows_; ++r) {
            PyObject* row = PyList_New(static_cast<Py_ssize_t>(columns_));
            // PyList_SET_ITEM takes over the reference, so neither the row nor its floats are
            // released here. The row may go in before it is filled because no Python code runs in
            // between and the collector is paused.
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(r), row);
            for (size_t c = 0; c < columns_; ++c)
                PyList_SET_ITEM(row, static_cast<Py_ssize_t>(c), PyFloat_FromDouble(elements[r + c * rows_].dblVal));
        }
        if (collecting) PyGC_Enable();
        return list;
    }

private:
    // The quarter keeps the values from being whole numbers. With 100 columns, row 2 and column 3
    // hold 2 * 100 + 3 + 0.25 = 203.25.
    double Value(size_t r, size_t c) const { return static_cast<double>(r * columns_ + c) + 0.25; }

    size_t rows_, columns_;
    SAFEARRAY* array_;
    PyObjectRef ndarray_;
};

// Interned on the first call and kept for the life of the process, so the timed calls look up the
// method without building a string. The caller gets a borrowed reference.
PyObject* TolistName() {
    static PyObject* const name = PyUnicode_InternFromString("tolist");
    return name;
}

// A timed step that makes a Python object; the untimed cleanup drops it.
Work Making(PyObjectRef& slot, std::function<PyObject*()> make) {
    // `slot` is captured by reference and must outlive the Work, while `make` is copied into it.
    // Assigning an empty reference in the cleanup releases the object outside the timed part.
    return {[&slot, make] { slot = PyObjectRef(make()); }, [&slot] { slot = PyObjectRef(); }};
}

// With `collectAfter`, each result is kept into a young collection, timed too:
// the one that scans what a conversion made while the collector was paused.
void RangeToLists(benchmark::State& state, size_t rows, size_t columns, bool collectAfter = false) {
    PyGC_Enable();  // as a host has it
    Range range(rows, columns);
    const VARIANT view = range.View();
    PyObjectRef result;
    PyObjectRef collectYoung = bench::Run("lambda: gc.collect(0)");
    const auto making = [&](std::function<PyObject*()> make) {
        // `make` is captured by copy because the parameter is gone once `making` returns. What is
        // captured by reference lives in RangeToLists until Compare is done.
        return Making(result, [&, make] {
            PyObject* made = make();
            // The new object is still held through `made`, so the collection has to scan it and
            // cannot free it. The call's own result is dropped at once.
            if (collectAfter) PyObjectRef(PyObject_CallNoArgs(collectYoung.get()));
            return made;
        });
    };
    bench::Compare(state, making([&] { return quillmere::VariantToPython(&view); }),
                   {
                       Baseline{"numpy", making([&] {
                                    return PyObject_CallMethodNoArgs(range.ndarray(), TolistName());
                                })},
                       Baseline{"floor", making([&] { return range.FloorLists(); })},
                   });
}

void BM_RowsToLists(benchmark::State& state) { RangeToLists(state, 1000, 100); }
BENCHMARK(BM_RowsToLists)->UseManualTime()->Unit(benchmark::kMillisecond);
// The goals are registered while the namespace's constants are initialised. The second one is
// added only if the first call returns true.
const bool row1 = bench::AddGoal({"1", "1000 x 100 doubles to row lists", "BM_RowsToLists", "numpy",
                                  "numpy ndarray.tolist()", 1.0}) &&
                  bench::AddGoal({"1", "", "BM_RowsToLists", "floor", "C API floor", 1.15});

// One column makes the lists, not the floats, the main load: 1048576 rows need 1048577 lists,
// where the 1000 x 100 range needs 1001. That many tracked containers is what makes the collector
// matter here.
void BM_ColumnToLists(benchmark::State& state) { RangeToLists(state, 1048576, 1); }
BENCHMARK(BM_ColumnToLists)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row2 = bench::AddGoal({"2", "1048576 x 1 doubles to row lists, collector on", "BM_ColumnToLists",
                                  "numpy", "numpy ndarray.tolist()", 0.35});

// Passing true adds a young collection to the time of both numpy and the floor as well as of the
// conversion, so the ratios still compare like with like.
void BM_ColumnToListsKept(benchmark::State& state) { RangeToLists(state, 1048576, 1, true); }
BENCHMARK(BM_ColumnToListsKept)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row2Kept = bench::AddGoal({"2", "  the same, kept into the next young collection", "BM_ColumnToListsKept",
                                      "numpy", "numpy ndarray.tolist() + same", 0.35});

// Row 3: the lists of row 1 back to the host as arrays of arrays.
void BM_ListsToArrays(benchmark::State& state) {
    Range range(1000, 100);
    PyObjectRef lists(PyObject_CallMethodNoArgs(range.ndarray(), TolistName()));
    PyObjectRef array = bench::Run("np.array");
    // The shape is read back from the lists, 1000 by 100 here. Taking the column count from the
    // first row relies on there being one and on all rows being equally long.
    const Py_ssize_t rows = PyList_GET_SIZE(lists.get());
    const Py_ssize_t columns = PyList_GET_SIZE(PyList_GET_ITEM(lists.get(), 0));

    // Declared ahead of Compare because the run and cleanup steps share them by reference: each
    // run fills one, and its cleanup empties it before the next run.
    VARIANT converted;
    VariantInit(&converted);
    PyObjectRef made;
    std::unique_ptr<double[]> values;
    const auto readFloats = [&] {
        // The buffer is left uninitialised, since zeroing 100000 doubles that are about to be
        // overwritten would add to the floor's time.
        values = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(rows * columns));
        double* at = values.get();
        for (Py_ssize_t r = 0; r < rows; ++r) {
            PyObject* row = PyList_GET_ITEM(lists.get(), r);
            for (Py_ssize_t c = 0; c < columns; ++c) *at++ = PyFloat_AS_DOUBLE(PyList_GET_ITEM(row, c));
        }
        // Nothing reads the buffer afterwards. Without these two lines the compiler could drop the
        // stores and leave the floor with less work to time.
        benchmark::DoNotOptimize(values.get());
        benchmark::ClobberMemory();
    };
    bench::Compare(state,
                   {[&] { quillmere::PythonToVariant(lists.get(), &converted, true); },
                    [&] { VariantClear(&converted); }},
                   {
                       Baseline{"numpy", Making(made, [&] {
                                    return PyObject_CallOneArg(array.get(), lists.get());
                                })},
                       Baseline{"floor", {readFloats, [&] { values.reset(); }}},
                   });
}
BENCHMARK(BM_ListsToArrays)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row3 = bench::AddGoal({"3", "1000 lists of 100 floats to arrays of arrays", "BM_ListsToArrays", "numpy",
                                  "numpy.array(lists)", 0.5}) &&
                  bench::AddGoal({"3", "", "BM_ListsToArrays", "floor", "PyFloat_AS_DOUBLE into C array", 1.5});

}  // namespace
