// Rows 4b and 5b: small calls as a macro really makes them. A macro builds its
// argument tuple from host values on every call (PyTuple, then PyCall, then
// the result read and the tuple let go), against a host doing the same with
// the C API from the same VARIANTs; and a macro evaluates texts that differ
// from call to call, so that the library's compiled-text cache never holds
// them, against compiling and evaluating each.
#include <string>
#include <vector>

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

// The host's values the baseline turns into Python objects, as a host that
// knows only VT_R8 and VT_I4 would.
PyObject* FromVariant(const VARIANT& value) {
    switch (value.vt) {
        case VT_R8: return PyFloat_FromDouble(value.dblVal);
        case VT_I4: return PyLong_FromLong(value.lVal);
        default: std::abort();
    }
}

void BM_MacroCall(benchmark::State& state) {
    bench::Exec(OLESTR("class MacroProbe:\n    def scale(self, a, b, c):\n        return a * b + c\n"));
    bench::Exec(OLESTR("macro_probe = MacroProbe()"));
    Var missing, probe;
    bench::SetMissing(missing);
    bench::Eval(OLESTR("macro_probe"), probe);
    SAFEARRAY* items = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    auto* elements = static_cast<VARIANT*>(items->pvData);
    const double values[] = {1.5, 2.0, 0.25};
    for (int i = 0; i < 3; ++i) {
        elements[i].vt = VT_R8;
        elements[i].dblVal = values[i];
    }
    PyObject *target = nullptr, *name = nullptr;
    {
        const Gil gil;
        target = bench::MainGlobal("macro_probe");
        name = PyUnicode_InternFromString("scale");
    }
    const Bstr method(OLESTR("scale"));
    Var args, result;
    double read = 0, direct = 0;
    bench::Compare(state,
                   {[&] {
                       for (int i = 0; i < kCalls; ++i) {
                           Quillmere().PyTuple(&items, &args);
                           Quillmere().PyCall(&probe, method, &args, &missing, 0, &result);
                           read = result.dblVal;
                           VariantClear(&args);
                       }
                   }},
                   {{"c_api", {[&] {
                         for (int i = 0; i < kCalls; ++i) {
                             const Gil gil;
                             PyObjectRef tuple(PyTuple_New(3));
                             for (Py_ssize_t k = 0; k < 3; ++k) PyTuple_SET_ITEM(tuple.get(), k, FromVariant(elements[k]));
                             PyObjectRef callable(PyObject_GetAttr(target, name));
                             PyObjectRef value(PyObject_Call(callable.get(), tuple.get(), nullptr));
                             direct = PyFloat_AsDouble(value.get());
                         }
                     }}},
                    // The lock taken for each of the three steps, as the library
                    // must: every entry takes it, the tuple's release included
                    // (a host may let a result go on any thread).
                    {"c_api_three_locks", {[&] {
                         for (int i = 0; i < kCalls; ++i) {
                             PyObject* tuple = nullptr;
                             {
                                 const Gil gil;
                                 tuple = PyTuple_New(3);
                                 for (Py_ssize_t k = 0; k < 3; ++k) PyTuple_SET_ITEM(tuple, k, FromVariant(elements[k]));
                             }
                             {
                                 const Gil gil;
                                 PyObjectRef callable(PyObject_GetAttr(target, name));
                                 PyObjectRef value(PyObject_Call(callable.get(), tuple, nullptr));
                                 direct = PyFloat_AsDouble(value.get());
                             }
                             const Gil gil;
                             Py_DECREF(tuple);
                         }
                     }}}});
    SafeArrayDestroy(items);
    if (result.vt != VT_R8 || read != 3.25 || direct != 3.25) state.SkipWithError("the macro's call gave a wrong result");
}
BENCHMARK(BM_MacroCall)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row4b = bench::AddGoal({"4b", "PyTuple of 3 host values, PyCall, read, release", "BM_MacroCall", "c_api",
                                   "tuple from VARIANTs, GetAttr, Call, lock", 1.5}) &&
                   bench::AddGoal({"4b", "", "BM_MacroCall", "c_api_three_locks",
                                   "the same, lock taken for each of the 3 steps", 0});

constexpr int kTexts = 10000;

// The texts differ only in their number: "x * 2 + n".
std::string DistinctText(long long n) { return "x * 2 + " + std::to_string(n); }

void BM_EvalDistinct(benchmark::State& state) {
    bench::Exec(OLESTR("x = 20"));
    Var missing, result;
    bench::SetMissing(missing);
    const Bstr noPath(OLESTR(""));
    PyObject* globals = nullptr;
    {
        const Gil gil;
        globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    }
    // Each side's texts for its next run, made untimed after its last; both
    // sides see the same texts, and no text is seen twice by the library.
    // The numbers start far from any other benchmark's texts.
    long long ownNext = 1000000000, baselineNext = ownNext;
    std::vector<BSTR> own;
    std::vector<std::string> baseline;
    const auto makeOwn = [&] {
        for (BSTR text : own) SysFreeString(text);
        own.clear();
        for (int i = 0; i < kTexts; ++i) {
            const std::string text = DistinctText(ownNext++);
            const std::basic_string<OLECHAR> wide(text.begin(), text.end());
            own.push_back(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
        }
    };
    const auto makeBaseline = [&] {
        baseline.clear();
        for (int i = 0; i < kTexts; ++i) baseline.push_back(DistinctText(baselineNext++));
    };
    makeOwn();
    makeBaseline();
    long long last = 0, lastDirect = 0;
    bench::Compare(state,
                   {[&] {
                        for (BSTR text : own) Quillmere().PyEval(text, &missing, &missing, noPath, &result);
                        last = result.vt == VT_I4 ? result.lVal : -1;
                    },
                    makeOwn},
                   {{"compile", {[&] {
                                     for (const std::string& text : baseline) {
                                         const Gil gil;
                                         PyObjectRef code(Py_CompileString(text.c_str(), "<string>", Py_eval_input));
                                         PyObjectRef value(PyEval_EvalCode(code.get(), globals, globals));
                                         lastDirect = PyLong_AsLongLong(value.get());
                                     }
                                 },
                                 makeBaseline}}});
    for (BSTR text : own) SysFreeString(text);
    // The last text of the last batch each side ran: n = next - 1.
    if (last != 40 + ownNext - 1 - kTexts || lastDirect != 40 + baselineNext - 1 - kTexts)
        state.SkipWithError("PyEval gave a wrong result");
}
BENCHMARK(BM_EvalDistinct)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row5b = bench::AddGoal({"5b", "PyEval of 10000 distinct texts", "BM_EvalDistinct", "compile",
                                   "CompileString + EvalCode + read, lock", 1.15});

}  // namespace
