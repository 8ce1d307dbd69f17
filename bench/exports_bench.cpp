// Rows 4 and 5: calls through the exports of the loaded library, against the
// same Python work done directly with the C API in the same process.
#include "comparison.h"
#include "errors/pyref.h"
#include "host.h"
#include "table.h"

namespace {

using bench::Bstr;
using bench::Quillmere;
using bench::Var;
using quillmere::PyObjectRef;

// With this many calls in an iteration, one millisecond reported means 10 ns a call.
constexpr int kCalls = 100000;

// Runs code with the two scope arguments left missing. The Bstr temporaries last until the whole
// call expression has ended, so the export can read them throughout.
void Exec(std::u16string_view code) {
    Var missing;
    bench::SetMissing(missing);
    bench::Require(Quillmere().PyExec(Bstr(code), &missing, &missing, Bstr(u"")), "PyExec");
}

// The C API of the baselines needs the interpreter lock, which the library
// gives up between calls; taken once around a whole loop.
class Locked {
public:
    // Ensure and Release must pair up on one thread, so an object of this class belongs in a local
    // scope. Copying is deleted because a copy would release the same state twice.
    Locked() : state_(PyGILState_Ensure()) {}
    ~Locked() { PyGILState_Release(state_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    PyGILState_STATE state_;
};

// A global of __main__, borrowed.
PyObject* MainGlobal(const char* name) {
    // The module, its dictionary and the item are all borrowed, so the caller must not release the
    // result. It stays valid while the name stays bound to it. The caller must hold the
    // interpreter lock.
    PyObject* found = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), name);
    if (!found) bench::Require(E_FAIL, name);
    return found;
}

// Row 4. The method and its tuple are made by the host, through the exports.
void BM_MethodCall(benchmark::State& state) {
    // With the arguments used below, scale returns 1.5 * 2.0 + 0.25 = 3.25, which the check at the
    // end expects.
    Exec(u"class Probe:\n    def scale(self, a, b, c):\n        return a * b + c\n");
    Exec(u"probe = Probe()");
    Var missing, probe, args, mainDict, key;
    bench::SetMissing(missing);
    bench::Require(Quillmere().PyEval(Bstr(u"probe"), &missing, &missing, Bstr(u""), &probe), "probe");
    SAFEARRAY* items = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    const double values[] = {1.5, 2.0, 0.25};
    // The vector's lower bound is 1, yet pvData is indexed from 0.
    for (int i = 0; i < 3; ++i) {
        auto& element = static_cast<VARIANT*>(items->pvData)[i];
        element.vt = VT_R8;
        element.dblVal = values[i];
    }
    bench::Require(Quillmere().PyTuple(&items, &args), "PyTuple");
    SafeArrayDestroy(items);
    // The very same tuple, for the baseline.
    bench::Require(Quillmere().PyEval(Bstr(u"globals()"), &missing, &missing, Bstr(u""), &mainDict), "globals");
    key.vt = VT_BSTR;
    key.bstrVal = SysAllocString(u"probe_args");
    bench::Require(Quillmere().PySetItem(&mainDict, &key, &args), "PySetItem");
    PyObject* target;
    PyObject* tuple;
    PyObject* name;
    {
        // The lookups are done once, ahead of the timing. The scope ends the lock here, so the
        // exports do not run with it already held by this function.
        const Locked locked;
        target = MainGlobal("probe");
        tuple = MainGlobal("probe_args");
        name = PyUnicode_InternFromString("scale");
    }

    const Bstr method(u"scale");
    Var result;
    const auto throughExport = [&] {
        for (int i = 0; i < kCalls; ++i) Quillmere().PyCall(&probe, method, &args, &missing, 0, &result);
    };
    // The lock is taken once for all 100000 calls, so its cost hardly shows in this baseline. The
    // attribute is looked up anew in each turn, because PyCall is also given the method by name.
    const auto direct = [&] {
        const Locked locked;
        for (int i = 0; i < kCalls; ++i) {
            PyObjectRef callable(PyObject_GetAttr(target, name));
            PyObjectRef value(PyObject_Call(callable.get(), tuple, nullptr));
            // Reads the double as a host would and keeps the compiler from discarding it.
            benchmark::DoNotOptimize(PyFloat_AsDouble(value.get()));
        }
    };
    bench::Compare(state, {throughExport}, {{"c_api", {direct}}});
    // Each call overwrites `result`, so this checks the last one. The type is tested before
    // dblVal, which has meaning only for VT_R8.
    if (result.vt != VT_R8 || result.dblVal != 3.25) state.SkipWithError("PyCall gave a wrong result");
}
BENCHMARK(BM_MethodCall)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row4 = bench::AddGoal({"4", "PyCall: method, 3-item PyTuple, float result", "BM_MethodCall", "c_api",
                                  "GetAttr + Call + read, C API", 1.5});

// Row 5.
void BM_EvalExpression(benchmark::State& state) {
    Exec(u"x = 20");
    Var missing, result;
    bench::SetMissing(missing);
    const Bstr expression(u"x * 2 + 1"), noPath(u"");
    PyObject* code;
    PyObject* globals;
    {
        const Locked locked;
        // Compiled in eval mode, so that evaluating the code yields the expression's value. This
        // is a new reference, released at the end, while `globals` is borrowed.
        code = Py_CompileString("x * 2 + 1", "<string>", Py_eval_input);
        globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    }

    const auto throughExport = [&] {
        for (int i = 0; i < kCalls; ++i) Quillmere().PyEval(expression, &missing, &missing, noPath, &result);
    };
    const auto direct = [&] {
        const Locked locked;
        // The result is released within the same turn, so no objects pile up.
        for (int i = 0; i < kCalls; ++i) PyObjectRef value(PyEval_EvalCode(code, globals, globals));
    };
    bench::Compare(state, {throughExport}, {{"eval_code", {direct}}});
    // 20 * 2 + 1 = 41, expected as a 32-bit integer.
    if (result.vt != VT_I4 || result.lVal != 41) state.SkipWithError("PyEval gave a wrong result");
    // Releasing the last reference frees the code object, which needs the lock again.
    const Locked locked;
    Py_DECREF(code);
}
BENCHMARK(BM_EvalExpression)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool row5 = bench::AddGoal({"5", "PyEval(\"x * 2 + 1\") 100000x", "BM_EvalExpression", "eval_code",
                                  "PyEval_EvalCode, compiled once", 1.3});

}  // namespace
