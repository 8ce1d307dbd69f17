// Row 6: Python code reading a property of a host automation object, against
// a C++ loop making the same Invoke and converting its result the same way.
#include "automation/dispatch_object.h"
#include "cell.h"
#include "comparison.h"
#include "convert/variant_to_python.h"
#include "interpreter.h"
#include "table.h"

namespace {

using quillmere::PyObjectRef;

constexpr long kReads = 100000;
constexpr int kReadsPerRound = 10;

void BM_PropertyReads(benchmark::State& state) {
    InterfacePtr<automation::DispatchObject> cell = bench::MakeCell();
    PyObjectRef object(quillmere::DispatchToPython(cell.get()));
    // Ten reads a round, so that the loop's own bytecode, which is no part of
    // reading a property, stays small beside them.
    std::string source = "def read_property(cell, rounds):\n    for _ in range(rounds):\n";
    for (int i = 0; i < kReadsPerRound; ++i) source += "        cell.Value\n";
    bench::Run(source, Py_file_input);
    PyObjectRef reader = bench::Run("read_property");
    PyObjectRef rounds(PyLong_FromLong(kReads / kReadsPerRound));

    const auto python = [&] {
        PyObjectRef done(PyObject_CallFunctionObjArgs(reader.get(), object.get(), rounds.get(), nullptr));
        if (!done) PyErr_Print();
    };
    const auto invokes = [&] {
        for (long i = 0; i < kReads; ++i) {
            VARIANT result;
            VariantInit(&result);
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            EXCEPINFO exception{};
            UINT argumentError = 0;
            cell->Invoke(bench::kValue, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &exception,
                         &argumentError);
            PyObjectRef value(quillmere::VariantToPython(&result));
            VariantClear(&result);
        }
    };
    bench::Compare(state, {python}, {{"invoke", {invokes}}});
}
BENCHMARK(BM_PropertyReads)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row6 = bench::AddGoal({"6", "Python reads a DispatchObject property 100000x", "BM_PropertyReads", "invoke",
                                  "C++ Invoke + VariantToPython", 1.3});

}  // namespace
