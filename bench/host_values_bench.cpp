// Rows 10 to 12: the everyday host values' fast paths, through the exports. A
// typed array of doubles into row lists against the least the C API needs to
// make them; a float64 ndarray into a two-dimensional host array against
// writing the same VARIANTs from a C array of doubles; OLE dates into
// datetimes against making the same datetimes with the C API.
#include <vector>

#include "comparison.h"
#include "main_slot.h"
#include "table.h"

#include <datetime.h>

namespace {

using bench::Baseline;
using bench::Gil;
using bench::Var;

constexpr size_t kRows = 1000, kColumns = 100;

// An owned typed array, as VBA's Dim a(...) As Double or As Date hands it over.
class TypedArray {
public:
    TypedArray(VARTYPE vt, std::vector<SAFEARRAYBOUND> bounds)
        : vt_(vt), array_(SafeArrayCreate(vt, static_cast<UINT>(bounds.size()), bounds.data())) {}
    TypedArray(const TypedArray&) = delete;
    TypedArray& operator=(const TypedArray&) = delete;
    ~TypedArray() { SafeArrayDestroy(array_); }
    template <class T>
    T* Data() const {
        return static_cast<T*>(array_->pvData);
    }
    VARIANT View() const {
        VARIANT view;
        VariantInit(&view);
        view.vt = VT_ARRAY | vt_;
        view.parray = array_;
        return view;
    }

private:
    VARTYPE vt_;
    SAFEARRAY* array_;
};

// Row 10: Dim a(1 To 1000, 1 To 100) As Double.
void BM_TypedDoublesToLists(benchmark::State& state) {
    const TypedArray range(VT_R8, {{kRows, 1}, {kColumns, 1}});
    double* doubles = range.Data<double>();
    for (size_t i = 0; i < kRows * kColumns; ++i) doubles[i] = static_cast<double>(i) + 0.25;
    VARIANT view = range.View();
    bench::MainSlot slot("data");
    // The same lists of floats straight from the column-major doubles, with
    // the collector paused, as the library pauses it.
    const auto floor = [&] {
        const Gil gil;
        const int collecting = PyGC_Disable();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(kRows));
        for (size_t r = 0; r < kRows; ++r) {
            PyObject* row = PyList_New(static_cast<Py_ssize_t>(kColumns));
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(r), row);
            for (size_t c = 0; c < kColumns; ++c)
                PyList_SET_ITEM(row, static_cast<Py_ssize_t>(c), PyFloat_FromDouble(doubles[r + c * kRows]));
        }
        if (collecting) PyGC_Enable();
        slot.Store(list);
    };
    const auto clear = [&] { slot.Clear(); };
    bench::Compare(state, {[&] { slot.Put(&view); }, clear}, {Baseline{"floor", {floor, clear}}});
}
BENCHMARK(BM_TypedDoublesToLists)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row10 = bench::AddGoal({"10", "1000 x 100 VT_R8 typed array to row lists (PySetItem)",
                                   "BM_TypedDoublesToLists", "floor", "C API floor, same lists", 1.0});

// Row 11: what a numpy macro returns for a range, back as one host array.
void BM_NdarrayToTable(benchmark::State& state) {
    if (!bench::NumpyLoaded()) {
        state.SkipWithError("this Python has no numpy");
        return;
    }
    bench::Exec(OLESTR("table = np.arange(100000, dtype=np.float64).reshape(1000, 100) + 0.25"));
    Var table, converted;
    bench::Eval(OLESTR("table"), table);
    std::vector<double> doubles(kRows * kColumns);
    for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = static_cast<double>(i) + 0.25;
    // The host's own way to the same array: create it, then write each
    // VARIANT from the row-major C array of doubles.
    SAFEARRAY* written = nullptr;
    const auto fromDoubles = [&] {
        SAFEARRAYBOUND bounds[] = {{kRows, 1}, {kColumns, 1}};
        written = SafeArrayCreate(VT_VARIANT, 2, bounds);
        void* data = nullptr;
        SafeArrayAccessData(written, &data);
        auto* elements = static_cast<VARIANT*>(data);
        for (size_t c = 0; c < kColumns; ++c)
            for (size_t r = 0; r < kRows; ++r) {
                VARIANT& element = elements[r + c * kRows];
                element.vt = VT_R8;
                element.dblVal = doubles[r * kColumns + c];
            }
        SafeArrayUnaccessData(written);
        benchmark::ClobberMemory();
    };
    bench::Compare(state,
                   {[&] { bench::Require(bench::Quillmere().PyConvert(&table, &converted), "PyConvert"); },
                    [&] { VariantClear(&converted); }},
                   {Baseline{"c_array", {fromDoubles, [&] { SafeArrayDestroy(written); }}}});
}
BENCHMARK(BM_NdarrayToTable)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row11 = bench::AddGoal({"11", "1000 x 100 float64 ndarray to a 2-D array (PyConvert)", "BM_NdarrayToTable",
                                   "c_array", "VARIANTs written from C doubles", 1.1});

// Row 12: a column of 100,000 dates a minute apart, from 2026-01-01.
void BM_DatesToDatetimes(benchmark::State& state) {
    constexpr size_t kDates = 100000;
    const TypedArray column(VT_DATE, {{kDates, 1}});
    DATE* dates = column.Data<DATE>();
    struct Fields {
        int month, day, hour, minute;
    };
    std::vector<Fields> fields(kDates);
    for (size_t i = 0; i < kDates; ++i) {
        dates[i] = 46023.0 + static_cast<double>(i) / 1440.0;
        const int day = static_cast<int>(i / 1440), minute = static_cast<int>(i % 1440);
        // January, February (28 days) and March 2026.
        const int month = day < 31 ? 1 : day < 59 ? 2 : 3;
        fields[i] = {month, day - (month == 1 ? 0 : month == 2 ? 31 : 59) + 1, minute / 60, minute % 60};
    }
    {
        const Gil gil;
        PyDateTime_IMPORT;
    }
    VARIANT view = column.View();
    bench::MainSlot slot("dates");
    const auto capi = [&] {
        const Gil gil;
        const int collecting = PyGC_Disable();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(kDates));
        for (size_t i = 0; i < kDates; ++i) {
            const Fields& f = fields[i];
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i),
                            PyDateTime_FromDateAndTime(2026, f.month, f.day, f.hour, f.minute, 0, 0));
        }
        if (collecting) PyGC_Enable();
        slot.Store(list);
    };
    const auto clear = [&] { slot.Clear(); };
    bench::Compare(state, {[&] { slot.Put(&view); }, clear}, {Baseline{"c_api", {capi, clear}}});
    // Both sides must make the same datetimes.
    slot.Put(&view);
    bench::Exec(OLESTR("made = dates"));
    capi();
    Var same;
    bench::Eval(OLESTR("made == dates"), same);
    if (same.vt != VT_BOOL || !same.boolVal) state.SkipWithError("the datetimes differ");
    slot.Clear();
}
BENCHMARK(BM_DatesToDatetimes)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row12 = bench::AddGoal({"12", "100000 VT_DATE to datetimes (PySetItem)", "BM_DatesToDatetimes", "c_api",
                                   "PyDateTime_FromDateAndTime", 2.0});

}  // namespace
