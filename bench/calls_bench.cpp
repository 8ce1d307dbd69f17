// Rows 4 and 5: the fixed cost of a small call through the exports, against a
// host that does the same Python work with the C API, taking the interpreter
// lock for each call as any host thread must while the library holds it only
// during calls; and, for comparison, the same with the lock held throughout.
#include "comparison.h"
#include "errors/pyref.h"
#include "host.h"
#include "table.h"

namespace {

using bench::Bstr;
using bench::Gil;
using bench::Quillmere;
using bench::Var;
using quillmere::PyObjectRef;

constexpr int kCalls = 100000;

// `kCalls` runs of `call`, the lock taken around each or around all.
template <class Call>
bench::Work Repeated(bool lockEachCall, Call call) {
    return {[lockEachCall, call] {
        if (lockEachCall) {
            for (int i = 0; i < kCalls; ++i) {
                const Gil gil;
                call();
            }
        } else {
            const Gil gil;
            for (int i = 0; i < kCalls; ++i) call();
        }
    }};
}

// The host's side of a result, as the export stores it: what the variable held
// is cleared first.
void StoreDouble(PyObject* value, VARIANT& result) {
    VariantClear(&result);
    result.vt = VT_R8;
    result.dblVal = PyFloat_AsDouble(value);
}
void StoreLong(PyObject* value, VARIANT& result) {
    VariantClear(&result);
    result.vt = VT_I4;
    result.lVal = static_cast<LONG>(PyLong_AsLong(value));
}

// Row 4. The method and its tuple are made by the host, through the exports.
void BM_MethodCall(benchmark::State& state) {
    bench::Exec(OLESTR("class Probe:\n    def scale(self, a, b, c):\n        return a * b + c\n"));
    bench::Exec(OLESTR("probe = Probe()"));
    Var missing, probe, args, mainDict, key;
    bench::SetMissing(missing);
    bench::Eval(OLESTR("probe"), probe);
    SAFEARRAY* items = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    const double values[] = {1.5, 2.0, 0.25};
    for (int i = 0; i < 3; ++i) {
        auto& element = static_cast<VARIANT*>(items->pvData)[i];
        element.vt = VT_R8;
        element.dblVal = values[i];
    }
    bench::Require(Quillmere().PyTuple(&items, &args), "PyTuple");
    SafeArrayDestroy(items);
    // The very same tuple, for the baseline.
    bench::Eval(OLESTR("globals()"), mainDict);
    key.vt = VT_BSTR;
    key.bstrVal = SysAllocString(OLESTR("probe_args"));
    bench::Require(Quillmere().PySetItem(&mainDict, &key, &args), "PySetItem");
    PyObject *target = nullptr, *tuple = nullptr, *name = nullptr;
    {
        const Gil gil;
        target = bench::MainGlobal("probe");
        tuple = bench::MainGlobal("probe_args");
        name = PyUnicode_InternFromString("scale");
    }

    const Bstr method(OLESTR("scale"));
    Var result, direct;
    const auto call = [&] {
        PyObjectRef callable(PyObject_GetAttr(target, name));
        PyObjectRef value(PyObject_Call(callable.get(), tuple, nullptr));
        StoreDouble(value.get(), direct);
    };
    bench::Compare(state, {[&] {
                       for (int i = 0; i < kCalls; ++i) Quillmere().PyCall(&probe, method, &args, &missing, 0, &result);
                   }},
                   {{"c_api", Repeated(true, call)}, {"c_api_held", Repeated(false, call)}});
    if (result.vt != VT_R8 || result.dblVal != 3.25 || direct.dblVal != 3.25)
        state.SkipWithError("PyCall gave a wrong result");
}
BENCHMARK(BM_MethodCall)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row4 = bench::AddGoal({"4", "PyCall: method, 3-item PyTuple, float result", "BM_MethodCall", "c_api",
                                  "GetAttr + Call + store, lock per call", 1.3}) &&
                  bench::AddGoal({"4", "", "BM_MethodCall", "c_api_held", "the same, lock held throughout", 0});

// Row 5.
void BM_EvalExpression(benchmark::State& state) {
    bench::Exec(OLESTR("x = 20"));
    Var missing, result, direct;
    bench::SetMissing(missing);
    const Bstr expression(OLESTR("x * 2 + 1")), noPath(OLESTR(""));
    PyObject *code = nullptr, *globals = nullptr;
    {
        const Gil gil;
        code = Py_CompileString("x * 2 + 1", "<string>", Py_eval_input);
        globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    }
    const auto evaluate = [&] {
        PyObjectRef value(PyEval_EvalCode(code, globals, globals));
        StoreLong(value.get(), direct);
    };
    bench::Compare(state, {[&] {
                       for (int i = 0; i < kCalls; ++i)
                           Quillmere().PyEval(expression, &missing, &missing, noPath, &result);
                   }},
                   {{"eval_code", Repeated(true, evaluate)}, {"eval_code_held", Repeated(false, evaluate)}});
    if (result.vt != VT_I4 || result.lVal != 41 || direct.lVal != 41) state.SkipWithError("PyEval gave a wrong result");
}
BENCHMARK(BM_EvalExpression)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row5 = bench::AddGoal({"5", "PyEval(\"x * 2 + 1\") 100000x", "BM_EvalExpression", "eval_code",
                                  "EvalCode (compiled once) + store, lock", 1.3}) &&
                  bench::AddGoal({"5", "", "BM_EvalExpression", "eval_code_held", "the same, lock held throughout", 0});

}  // namespace
