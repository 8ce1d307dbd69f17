// Row 6: Python code reading a property of a host automation object, the code
// run through PyCall, against C++ making the same Invoke and turning its
// double into a Python float.
#include "cell.h"
#include "comparison.h"
#include "errors/pyref.h"
#include "host.h"
#include "ranges.h"
#include "table.h"

namespace {

using bench::Gil;
using bench::Quillmere;
using bench::Var;
using quillmere::PyObjectRef;

constexpr long kReads = 100000;
constexpr int kReadsPerRound = 10;

// `kReads` reads of the cell's Value from C++, the lock held; with
// `releaseLock`, given up around each Invoke as a call out to the host is.
bench::Work Invokes(automation::DispatchObject* cell, bool releaseLock) {
    return {[cell, releaseLock] {
        const Gil gil;
        for (long i = 0; i < kReads; ++i) {
            VARIANT result;
            VariantInit(&result);
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            EXCEPINFO exception{};
            UINT argumentError = 0;
            PyThreadState* saved = releaseLock ? PyEval_SaveThread() : nullptr;
            cell->Invoke(bench::kValue, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &exception,
                         &argumentError);
            if (saved) PyEval_RestoreThread(saved);
            if (result.vt != VT_R8) std::abort();
            PyObjectRef value(PyFloat_FromDouble(result.dblVal));
            VariantClear(&result);
        }
    }};
}

void BM_PropertyReads(benchmark::State& state) {
    InterfacePtr<automation::DispatchObject> cell = bench::MakeCell();
    // Ten reads a round, so that the loop's own bytecode, which is no part of
    // reading a property, stays small beside them.
    bench::OleString source = OLESTR("def read_property(cell, rounds):\n    for _ in range(rounds):\n");
    for (int i = 0; i < kReadsPerRound; ++i) source += OLESTR("        cell.Value\n");
    bench::Exec(source);
    Var missing, main, args, result, cellValue, rounds = Var::I4(kReads / kReadsPerRound);
    bench::SetMissing(missing);
    bench::MainModule(main);
    cellValue.vt = VT_DISPATCH;
    cellValue.pdispVal = cell.get();
    cell->AddRef();
    bench::HostArguments({&cellValue, &rounds}, args);
    const bench::Bstr function(OLESTR("read_property"));

    bench::Compare(state,
                   {[&] {
                       bench::Require(Quillmere().PyCall(&main, function, &args, &missing, 0, &result),
                                      "read_property");
                   }},
                   {{"invoke", Invokes(cell.get(), false)}, {"invoke_released", Invokes(cell.get(), true)}});
}
BENCHMARK(BM_PropertyReads)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row6 =
    bench::AddGoal({"6", "Python reads a host object's property 100000x", "BM_PropertyReads", "invoke",
                    "C++ Invoke + PyFloat_FromDouble", 1.3}) &&
    bench::AddGoal({"6", "  (PyCall of a function that reads)", "BM_PropertyReads", "invoke_released",
                    "the same, lock given up around Invoke", 0});

}  // namespace
