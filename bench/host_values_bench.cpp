// Rows 7 to 9: the everyday host values' fast paths. A typed array of doubles
// into row lists against the least the C API needs to make them; a float64
// ndarray into a two-dimensional host array against writing the same VARIANTs
// from a C array of doubles; OLE dates into datetimes against making the same
// datetimes with the C API.
#include <cmath>
#include <vector>

#include "comparison.h"
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "interpreter.h"
#include "platform/oleauto.h"
#include "table.h"

#include <datetime.h>

namespace {

using bench::Baseline;
using bench::Work;
using quillmere::PyObjectRef;

constexpr size_t kRows = 1000, kColumns = 100;

// A timed step that makes a Python object; the untimed cleanup drops it.
Work Making(PyObjectRef& slot, std::function<PyObject*()> make) {
    return {[&slot, make] { slot = PyObjectRef(make()); }, [&slot] { slot = PyObjectRef(); }};
}

// Row 7: Dim a(1 To 1000, 1 To 100) As Double, as the host hands it over.
void BM_TypedDoublesToLists(benchmark::State& state) {
    SAFEARRAYBOUND bounds[] = {{kRows, 1}, {kColumns, 1}};
    SAFEARRAY* array = SafeArrayCreate(VT_R8, 2, bounds);
    auto* doubles = static_cast<double*>(array->pvData);
    for (size_t i = 0; i < kRows * kColumns; ++i) doubles[i] = static_cast<double>(i) + 0.25;
    VARIANT view;
    view.vt = VT_ARRAY | VT_R8;
    view.parray = array;
    PyObjectRef result;
    // The same lists of floats straight from the column-major doubles, with
    // the collector suspended: no type dispatch, no checks.
    const auto floor = [&]() -> PyObject* {
        const int collecting = PyGC_Disable();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(kRows));
        for (size_t r = 0; r < kRows; ++r) {
            PyObject* row = PyList_New(static_cast<Py_ssize_t>(kColumns));
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(r), row);
            for (size_t c = 0; c < kColumns; ++c)
                PyList_SET_ITEM(row, static_cast<Py_ssize_t>(c), PyFloat_FromDouble(doubles[r + c * kRows]));
        }
        if (collecting) PyGC_Enable();
        return list;
    };
    bench::Compare(state, Making(result, [&] { return quillmere::VariantToPython(&view); }),
                   {Baseline{"floor", Making(result, floor)}});
    SafeArrayDestroy(array);
}
BENCHMARK(BM_TypedDoublesToLists)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row7 = bench::AddGoal({"7", "1000 x 100 VT_R8 typed array to row lists", "BM_TypedDoublesToLists", "floor",
                                  "C API floor", 1.0});

// Row 8: what a numpy macro returns for a range, back as one host array.
void BM_NdarrayToTable(benchmark::State& state) {
    PyObjectRef ndarray = bench::Run("np.arange(" + std::to_string(kRows * kColumns) + ", dtype=np.float64).reshape(" +
                                     std::to_string(kRows) + ", " + std::to_string(kColumns) + ") + 0.25");
    std::vector<double> doubles(kRows * kColumns);
    for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = static_cast<double>(i) + 0.25;
    VARIANT converted;
    VariantInit(&converted);
    // The host's own way to the same array: create it, then fill each VARIANT
    // from the row-major C array of doubles.
    const auto fromDoubles = [&] {
        SAFEARRAYBOUND bounds[] = {{kRows, 1}, {kColumns, 1}};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        auto* elements = static_cast<VARIANT*>(data);
        for (size_t c = 0; c < kColumns; ++c)
            for (size_t r = 0; r < kRows; ++r) {
                VARIANT& element = elements[r + c * kRows];
                element.vt = VT_R8;
                element.dblVal = doubles[r * kColumns + c];
            }
        SafeArrayUnaccessData(array);
        converted.vt = VT_ARRAY | VT_VARIANT;
        converted.parray = array;
        benchmark::ClobberMemory();
    };
    const auto clear = [&] { VariantClear(&converted); };
    bench::Compare(state, {[&] { quillmere::PythonToVariant(ndarray.get(), &converted, true); }, clear},
                   {Baseline{"c_array", {fromDoubles, clear}}});
}
BENCHMARK(BM_NdarrayToTable)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row8 = bench::AddGoal({"8", "1000 x 100 float64 ndarray to a 2-D host array", "BM_NdarrayToTable", "c_array",
                                  "VARIANTs written from C doubles", 1.1});

// Row 9: a column of 100,000 dates, a minute apart from 2026-01-01.
void BM_DatesToDatetimes(benchmark::State& state) {
    constexpr size_t kDates = 100000;
    SAFEARRAYBOUND bound{kDates, 1};
    SAFEARRAY* array = SafeArrayCreate(VT_DATE, 1, &bound);
    auto* dates = static_cast<DATE*>(array->pvData);
    struct Fields {
        int year, month, day, hour, minute;
    };
    std::vector<Fields> fields(kDates);
    for (size_t i = 0; i < kDates; ++i) {
        dates[i] = 46023.0 + static_cast<double>(i) / 1440.0;
        const size_t day = i / 1440, minute = i % 1440;
        // January to March 2026: 31 and 28 days.
        const int month = day < 31 ? 1 : day < 59 ? 2 : 3;
        const int dayOfMonth = static_cast<int>(day) - (month == 1 ? 0 : month == 2 ? 31 : 59) + 1;
        fields[i] = {2026, month, dayOfMonth, static_cast<int>(minute / 60), static_cast<int>(minute % 60)};
    }
    PyDateTime_IMPORT;
    VARIANT view;
    view.vt = VT_ARRAY | VT_DATE;
    view.parray = array;
    PyObjectRef result;
    const auto capi = [&]() -> PyObject* {
        const int collecting = PyGC_Disable();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(kDates));
        for (size_t i = 0; i < kDates; ++i) {
            const Fields& f = fields[i];
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i),
                            PyDateTime_FromDateAndTime(f.year, f.month, f.day, f.hour, f.minute, 0, 0));
        }
        if (collecting) PyGC_Enable();
        return list;
    };
    bench::Compare(state, Making(result, [&] { return quillmere::VariantToPython(&view); }),
                   {Baseline{"c_api", Making(result, capi)}});
    // The two must have made the same datetimes.
    PyObjectRef ours(quillmere::VariantToPython(&view)), theirs(capi());
    if (PyObject_RichCompareBool(ours.get(), theirs.get(), Py_EQ) != 1) state.SkipWithError("the datetimes differ");
    SafeArrayDestroy(array);
}
BENCHMARK(BM_DatesToDatetimes)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row9 = bench::AddGoal({"9", "100000 VT_DATE to datetimes", "BM_DatesToDatetimes", "c_api",
                                  "PyDateTime_FromDateAndTime", 2.0});

}  // namespace
