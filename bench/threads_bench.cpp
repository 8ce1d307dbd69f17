// The thread curve: 1, 2, 4 and 8 host threads, each on a core of its own,
// making small calls at once (a host that recalculates on several threads),
// against the same threads doing the same Python work with the C API, each
// taking the interpreter lock for every call. Python runs one thread at a
// time under that lock, so the total calls a second stay near one thread's;
// the curve shows what sharing the lock costs the library beyond what it
// costs any host.
#include <thread>
#include <vector>

#include "comparison.h"
#include "errors/pyref.h"
#include "host.h"
#include "system.h"
#include "table.h"

namespace {

using bench::Gil;
using bench::Quillmere;
using bench::Var;
using quillmere::PyObjectRef;

constexpr int kTotalCalls = 40000;

// `threads` threads, each on its own core where there are enough, each running
// `calls(count)` with its share of the calls.
template <class Calls>
bench::Work OnThreads(int threads, Calls calls) {
    return {[threads, calls] {
        static const std::vector<int> cores = bench::Cores();
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([t, threads, calls] {
                if (!cores.empty()) bench::PinTo(cores[static_cast<size_t>(t) % cores.size()]);
                calls(kTotalCalls / threads);
            });
        for (std::thread& thread : running) thread.join();
    }};
}

void BM_Threads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    bench::Exec(OLESTR("class ThreadProbe:\n    def scale(self, a, b, c):\n        return a * b + c\n"));
    bench::Exec(OLESTR("thread_probe = ThreadProbe()"));
    Var missing, probe, args;
    bench::SetMissing(missing);
    bench::Eval(OLESTR("thread_probe"), probe);
    bench::Eval(OLESTR("(1.5, 2.0, 0.25)"), args);
    PyObject *target = nullptr, *tuple = nullptr, *name = nullptr;
    {
        const Gil gil;
        target = bench::MainGlobal("thread_probe");
        name = PyUnicode_InternFromString("scale");
        PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyObjectRef made(PyRun_String("(1.5, 2.0, 0.25)", Py_eval_input, globals, globals));
        tuple = made.release();
    }
    const bench::Bstr method(OLESTR("scale"));
    const auto call = [target, tuple, name] {
        PyObjectRef callable(PyObject_GetAttr(target, name));
        PyObjectRef value(PyObject_Call(callable.get(), tuple, nullptr));
        if (PyFloat_AsDouble(value.get()) != 3.25) std::abort();
    };
    const auto quillmere = OnThreads(threads, [&](int count) {
        Var result;
        for (int i = 0; i < count; ++i) Quillmere().PyCall(&probe, method, &args, &missing, 0, &result);
        if (result.vt != VT_R8 || result.dblVal != 3.25) std::abort();
    });
    // The thread's own state, made once, the lock taken with it for every call.
    // (PyGILState_Ensure on a thread without one would make and free a state
    // every call, dozens of times slower: no host that calls often does that.)
    const auto floor = OnThreads(threads, [call](int count) {
        PyThreadState* own = PyThreadState_New(PyInterpreterState_Main());
        for (int i = 0; i < count; ++i) {
            PyEval_RestoreThread(own);
            call();
            PyEval_SaveThread();
        }
        PyEval_RestoreThread(own);
        PyThreadState_Clear(own);
        PyThreadState_DeleteCurrent();
    });
    const bench::Totals totals = bench::Compare(state, quillmere, {{"floor", floor}});
    const double calls = static_cast<double>(totals.iterations) * kTotalCalls;
    if (totals.quillmere > 0) state.counters[bench::kCallsPerSecond] = calls / totals.quillmere;
    if (totals.baselines[0] > 0) state.counters[bench::kFloorCallsPerSecond] = calls / totals.baselines[0];
    const Gil gil;
    Py_DECREF(tuple);
}
BENCHMARK(BM_Threads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr const char* kFloor = "the same, C API, lock per call";
const bool threadRows =
    bench::AddGoal({"thr", "1 host thread: PyCall of a method, 40000 calls", "BM_Threads/1", "floor", kFloor, 1.1}) &&
    bench::AddGoal({"thr", "2 host threads, on their own cores", "BM_Threads/2", "floor", kFloor, 1.1}) &&
    bench::AddGoal({"thr", "4 host threads", "BM_Threads/4", "floor", kFloor, 1.1}) &&
    bench::AddGoal({"thr", "8 host threads", "BM_Threads/8", "floor", kFloor, 1.1}) &&
    bench::AddRate({"1", "BM_Threads/1"}) && bench::AddRate({"2", "BM_Threads/2"}) &&
    bench::AddRate({"4", "BM_Threads/4"}) && bench::AddRate({"8", "BM_Threads/8"});

}  // namespace
