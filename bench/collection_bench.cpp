// Row 13: Python code iterating a host collection of 10,000 doubles, the code
// run through PyCall, against C++ reading the same collection's enumerator in
// the same batches and making the same Python floats.
#include <memory>
#include <vector>

#include "comparison.h"
#include "platform/automation.h"
#include "errors/pyref.h"
#include "host.h"
#include "table.h"

namespace {

using bench::Gil;
using bench::Quillmere;
using bench::Var;
using quillmere::PyObjectRef;

constexpr DISPID kCount = 1;
constexpr LONG kElements = 10000;
// As many as the library asks for at a time.
constexpr ULONG kBatch = 64;

InterfacePtr<automation::DispatchObject> MakeColumn() {
    auto elements = std::make_shared<std::vector<automation::Variant>>();
    for (LONG i = 0; i < kElements; ++i) {
        VARIANT value;
        value.vt = VT_R8;
        value.dblVal = i + 0.5;
        elements->push_back(automation::Variant(value));
    }
    const automation::Interface column{{0x5EEDC011, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}},
                                       OLESTR("Column"),
                                       automation::CollectionMembers(kCount)};
    return automation::DispatchObject::Create(automation::MakeTypeInfo(OLESTR("Bench"), column),
                                              automation::CollectionRoutes(kCount, elements));
}

// The enumeration from C++: DISPID_NEWENUM, then Next in batches with the lock
// given up around each call to the host, a float made of every element.
bench::Work Enumerates(automation::DispatchObject* column) {
    return {[column] {
        const Gil gil;
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXCEPINFO exception{};
        UINT argumentError = 0;
        PyThreadState* saved = PyEval_SaveThread();
        column->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result,
                       &exception, &argumentError);
        InterfacePtr<IEnumVARIANT> enumerator;
        if (result.vt != VT_UNKNOWN ||
            FAILED(foreign::QueryInterface(result.punkVal, IID_IEnumVARIANT, enumerator.put_void())))
            std::abort();
        VariantClear(&result);
        PyEval_RestoreThread(saved);
        VARIANT batch[kBatch];
        long seen = 0;
        for (;;) {
            ULONG fetched = 0;
            saved = PyEval_SaveThread();
            const HRESULT hr = foreign::Next(enumerator.get(), kBatch, batch, &fetched);
            PyEval_RestoreThread(saved);
            for (ULONG k = 0; k < fetched; ++k) {
                if (batch[k].vt != VT_R8) std::abort();
                PyObjectRef value(PyFloat_FromDouble(batch[k].dblVal));
                VariantClear(&batch[k]);
            }
            seen += fetched;
            if (hr != S_OK || fetched == 0) break;
        }
        if (seen != kElements) std::abort();
        saved = PyEval_SaveThread();
        enumerator.reset();
        PyEval_RestoreThread(saved);
    }};
}

void BM_CollectionIteration(benchmark::State& state) {
    InterfacePtr<automation::DispatchObject> column = MakeColumn();
    bench::Exec(OLESTR("def walk_collection(column):\n    for value in column:\n        pass\n"));
    bench::Exec(OLESTR("def list_collection(column):\n    list(column)\n"));
    Var missing, main, args, result, columnValue;
    bench::SetMissing(missing);
    bench::MainModule(main);
    columnValue.vt = VT_DISPATCH;
    columnValue.pdispVal = column.get();
    column->AddRef();
    bench::HostArguments({&columnValue}, args);
    const bench::Bstr function(state.range(0) == 0 ? OLESTR("walk_collection") : OLESTR("list_collection"));

    bench::Compare(state,
                   {[&] { bench::Require(Quillmere().PyCall(&main, function, &args, &missing, 0, &result), "walk"); }},
                   {{"enumerate", Enumerates(column.get())}});
}
BENCHMARK(BM_CollectionIteration)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row13 =
    bench::AddGoal({"13", "Python iterates a 10,000-element host collection", "BM_CollectionIteration/0",
                    "enumerate", "C++ Next in batches + PyFloat_FromDouble", 1.2}) &&
    bench::AddGoal({"13", "  (list() of it)", "BM_CollectionIteration/1", "enumerate", "the same", 0});

}  // namespace
