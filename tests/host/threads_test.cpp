// Threads and the interpreter lock, through the exports: any host thread may
// call, concurrent calls are each correct, Python threads run while the host
// is idle, and host objects are used only on the thread that handed them in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_host.h"
#include "library.h"
#include "platform/automation.h"

using namespace testing_support;

namespace {

OleString Number(long value) { return Utf16(std::to_string(value)); }

// Runs statements (any number of them) in __main__.
void RunCode(OleStringView code) {
    // The code goes over as a value in the global code_text, so it needs no quoting, and exec
    // leaves its names in __main__ for later calls. The ASSERT here returns from RunCode alone:
    // the test goes on after a failure.
    Var text = Var::Text(code);
    SetGlobal(OLESTR("code_text"), text);
    ASSERT_EQ(Exec(OLESTR("exec(code_text)")), S_OK) << TakeErrorDescription();
}

// The first thing that went wrong on any thread, and how many did.
class Failures {
public:
    void Add(const std::string& what) {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (count_++ == 0) first_ = what;
    }
    void Check(bool good, const std::string& what) {
        if (!good) Add(what);
    }
    // Count and First take no lock, so they may be called only once the threads that add failures
    // are joined.
    int Count() const { return count_; }
    const std::string& First() const { return first_; }

private:
    std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

// One round of every export from one thread, each result checked and given
// back on that thread.
void EveryExport(int thread, int round, const OleString& path, Failures& failures) {
    const auto& q = Quillmere();
    const std::string where = "thread " + std::to_string(thread) + " round " + std::to_string(round) + ": ";
    const OleString name = OLESTR("t") + Number(thread);
    const long value = thread * 1000 + round;
    Var missing = Var::Missing(), result;
    auto ok = [&](HRESULT hr, const char* what) {
        if (hr != S_OK) failures.Add(where + what + ": " + TakeErrorDescription());
        return hr == S_OK;
    };

    ok(q.PyExec(Bstr(name + OLESTR(" = ") + Number(value)), &missing, &missing, Bstr(OLESTR(""))), "PyExec");
    if (ok(q.PyEval(Bstr(name + OLESTR(" * 2")), &missing, &missing, Bstr(OLESTR("")), &result), "PyEval"))
        failures.Check(result.vt == VT_I4 && result.lVal == value * 2, where + "PyEval result");
    ok(q.PySetPath(Bstr(path)), "PySetPath");

    VARIANT_BOOL reload = VARIANT_FALSE;
    Var module, pi;
    if (ok(q.PyModule(Bstr(OLESTR("math")), &reload, Bstr(OLESTR("")), &module), "PyModule") &&
        ok(q.PyGet(&module, Bstr(OLESTR("pi")), &pi), "PyGet"))
        failures.Check(pi.vt == VT_R8 && std::abs(pi.dblVal - 3.141592653589793) < 1e-15, where + "PyGet result");

    Var number = Var::I4(value), text = Var::Text(name), tuple, dict, item;
    Array pair = VariantArray({&text, &number});
    if (ok(q.PyTuple(pair.address(), &tuple), "PyTuple")) {
        Var index = Var::I4(1);
        if (ok(q.PyGetItem(&tuple, &index, &item), "PyGetItem"))
            failures.Check(item.vt == VT_I4 && item.lVal == value, where + "PyGetItem of the tuple");
    }
    if (ok(q.PyDict(pair.address(), &dict), "PyDict")) {
        Var stored = Var::I4(-value), back;
        ok(q.PySetItem(&dict, &text, &stored), "PySetItem");
        if (ok(q.PyCall(&dict, Bstr(OLESTR("get")), &tuple, &missing, 0, &back), "PyCall"))
            failures.Check(back.vt == VT_I4 && back.lVal == -value, where + "PyCall result");
    }
    Var view;
    view.vt = VT_ARRAY | VT_VARIANT;
    view.parray = pair.get();
    Var converted;
    if (ok(q.PyConvert(&view, &converted), "PyConvert"))
        failures.Check(converted.vt == (VT_ARRAY | VT_VARIANT), where + "PyConvert result");
    view.vt = VT_EMPTY;

    Var space, attribute;
    if (ok(q.PyEval(Bstr(OLESTR("__import__('types').SimpleNamespace()")), &missing, &missing, Bstr(OLESTR("")), &space),
           "PyEval namespace") &&
        ok(q.PySet(&space, Bstr(OLESTR("value")), &number), "PySet") &&
        ok(q.PyGet(&space, Bstr(OLESTR("value")), &attribute), "PyGet attribute"))
        failures.Check(attribute.vt == VT_I4 && attribute.lVal == value, where + "PySet then PyGet");

    Var negative = Var::I4(-value), arguments, absolute;
    Array single = VariantArray({&negative});
    if (ok(q.PyTuple(single.address(), &arguments), "PyTuple single") &&
        ok(q.PyBuiltin(Bstr(OLESTR("abs")), &arguments, &missing, &absolute), "PyBuiltin"))
        failures.Check(absolute.vt == VT_I4 && absolute.lVal == value, where + "PyBuiltin result");

    // A failure goes to this thread's own error object, with its own text.
    const HRESULT hr = q.PyEval(Bstr(OLESTR("undefined_") + name), &missing, &missing, Bstr(OLESTR("")), &result);
    failures.Check(hr == DISP_E_EXCEPTION &&
                       TakeErrorDescription().rfind("NameError: name 'undefined_" + Utf8(name) + "' is not defined", 0) == 0,
                   where + "a failure's text");

    LONG hide = 0;
    ok(q.PyShowConsole(&hide), "PyShowConsole");
}

class Concurrent : public testing::TestWithParam<int> {};

TEST_P(Concurrent, ThreadsCallingEveryExportAtOnceEachGetTheirOwnResults) {
    const OleString path = Utf16(EvalText(OLESTR("';'.join(__import__('sys').path)")));
    Failures failures;
    // The threads wait for this flag, so that those made first don't finish their rounds before
    // the last ones exist.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < GetParam(); ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < 150; ++round) EveryExport(t, round, path, failures);
        });
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.Count(), 0) << failures.First();
}

INSTANTIATE_TEST_SUITE_P(Threads, Concurrent, testing::Values(2, 8));

TEST(Threads, ResultsAreGivenBackOnWorkerThreads) {
    // Each Box is held by the list and then by one host reference; the weak reference's callback
    // adds to freed when the last one goes. watch has to stay, since a weak reference that is
    // itself gone calls nothing.
    RunCode(OLESTR("import weakref\n")
        OLESTR("class Box: pass\n")
        OLESTR("freed = []\n")
        OLESTR("boxes = [Box() for _ in range(64)]\n")
        OLESTR("watch = [weakref.ref(b, lambda r: freed.append(1)) for b in boxes]\n"));
    std::vector<Var> results(64);
    for (size_t i = 0; i < results.size(); ++i)
        ASSERT_EQ(Eval(OLESTR("boxes[") + Number(static_cast<long>(i)) + OLESTR("]"), results[i]), S_OK);
    ASSERT_EQ(Exec(OLESTR("del boxes")), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread 3 takes 3, 11 and so on to 59, so no two threads touch the same Var.
            for (size_t i = static_cast<size_t>(t); i < results.size(); i += 8) {
                // Another reference first, so that both counts are worked on at once.
                results[i].punkVal->AddRef();
                results[i].punkVal->Release();
                // Gives up the last reference, on a thread that did not get it, and leaves
                // VT_EMPTY, so the vector's destructor releases nothing again.
                VariantClear(&results[i]);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(EvalText(OLESTR("len(freed)")), "64");
}

// A host that keeps a result in a thread-local variable of its own gives it
// back as the thread ends, after the library has seen the thread's first
// call (the variable made before it) or before (made after it), while other
// threads come and go through the library.
TEST(Threads, AResultGivenBackAsItsThreadEndsIsFreed) {
    // This test program's own runtime (mingw-w64's) does not run every
    // thread's C++ thread-local destructors under Wine: some never run.
    if (UnderWine()) GTEST_SKIP() << "the test host's thread-local destructors do not all run under Wine";
    RunCode(OLESTR("import weakref\n")
        OLESTR("class Box: pass\n")
        OLESTR("freed = []\n")
        OLESTR("def box():\n")
        OLESTR("    made = Box()\n")
        OLESTR("    weakref.finalize(made, freed.append, 1)\n")
        OLESTR("    return made\n"));
    struct Kept {
        Var result;
    };
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        Var result;
        // A short rest between calls, so that a scheduler that runs one
        // thread at a time (valgrind's) still lets the others take the lock.
        while (!stop.load()) {
            Eval(OLESTR("6 * 7"), result);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    int expected = 0;
    for (const bool madeFirst : {true, false}) {
        SCOPED_TRACE(madeFirst ? "made before the first call" : "made after it");
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([madeFirst] {
                if (madeFirst) {
                    static thread_local Kept kept;
                    ASSERT_EQ(Eval(OLESTR("box()"), kept.result), S_OK);
                } else {
                    Var first;
                    ASSERT_EQ(Eval(OLESTR("1"), first), S_OK);
                    static thread_local Kept kept;
                    ASSERT_EQ(Eval(OLESTR("box()"), kept.result), S_OK);
                }
            });
        for (auto& thread : threads) thread.join();
        expected += 8;
        EXPECT_EQ(EvalText(OLESTR("len(freed)")), std::to_string(expected));
    }
    stop = true;
    busy.join();
}

// The callback's thread is not Python's and not the host's: PyGILState_Ensure
// makes it a thread state, and it gets the lock while the host sleeps.
TEST(Threads, ACtypesCallbackOnAForeignThreadRunsWhileTheHostIsIdle) {
    // callback stays a global because ctypes does not keep it alive for the C side: collected
    // before the thread calls it, it would leave a dangling function pointer.
    RunCode(OLESTR("import ctypes, sys\n")
        OLESTR("done = ctypes.c_int(0)\n")
        OLESTR("def work(argument):\n")
        OLESTR("    done.value = 1\n")
        OLESTR("    return 0\n")
        OLESTR("if sys.platform == 'win32':\n")
        OLESTR("    kernel32 = ctypes.WinDLL('kernel32')\n")
        OLESTR("    kernel32.CreateThread.restype = ctypes.c_void_p\n")
        OLESTR("    callback = ctypes.WINFUNCTYPE(ctypes.c_ulong, ctypes.c_void_p)(work)\n")
        OLESTR("    thread = kernel32.CreateThread(None, 0, callback, None, 0, None)\n")
        OLESTR("    assert thread\n")
        OLESTR("    def join(): kernel32.WaitForSingleObject(ctypes.c_void_p(thread), 0xFFFFFFFF)\n")
        OLESTR("else:\n")
        OLESTR("    libc = ctypes.CDLL(None)\n")
        OLESTR("    callback = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)(work)\n")
        OLESTR("    thread = ctypes.c_ulong()\n")
        OLESTR("    assert libc.pthread_create(ctypes.byref(thread), None, callback, None) == 0\n")
        OLESTR("    def join(): assert libc.pthread_join(thread, None) == 0\n")
        OLESTR("address = ctypes.addressof(done)\n"));
    // The host watches the int in memory instead of evaluating done.value, as a call into the
    // library would itself take and give back the lock. volatile makes the loop read it anew each
    // time.
    const auto* done = reinterpret_cast<volatile int*>(std::stoull(EvalText(OLESTR("address"))));
    for (int wait = 0; wait < 1000 && *done == 0; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*done, 1);
    RunCode(OLESTR("join()\n"));
}

TEST(Threads, APythonThreadRunsWhileTheHostSleeps) {
    RunCode(OLESTR("import threading, time\n")
        OLESTR("ticks = 0\n")
        OLESTR("ticking = True\n")
        OLESTR("def tick():\n")
        OLESTR("    global ticks\n")
        OLESTR("    while ticking:\n")
        OLESTR("        time.sleep(0.001)\n")
        OLESTR("        ticks += 1\n")
        OLESTR("ticker = threading.Thread(target=tick)\n")
        OLESTR("ticker.start()\n"));
    // The host makes no call in this time, so ticks grows only if the lock was given back after
    // RunCode.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // One tick per millisecond when nothing stops it; a stopped thread gets one or two.
    EXPECT_GT(std::stol(EvalText(OLESTR("ticks"))), 50);
    // The thread is stopped and joined, or it would go on ticking through later tests.
    RunCode(OLESTR("ticking = False\nticker.join()\n"));
}

// Once a subinterpreter has existed, Python answers that every thread holds
// the lock: the exports still take it, on every host thread, and still give
// it back between calls.
TEST(Threads, ExportsTakeTheLockOnceASubinterpreterHasRun) {
    if (EvalText(OLESTR("__import__('importlib.util').util.find_spec('_testcapi') is None")) == "True")
        GTEST_SKIP() << "this Python has no _testcapi to run a subinterpreter with";
    RunCode(OLESTR("import _testcapi\n")
        OLESTR("assert _testcapi.run_in_subinterp('pass') == 0\n"));
    EXPECT_EQ(EvalText(OLESTR("6 * 7")), "42");

    // The ticker competes for the lock with the two host threads below, and then shows whether it
    // is free while the host sleeps.
    RunCode(OLESTR("import threading, time\n")
        OLESTR("ticks = 0\n")
        OLESTR("ticking = True\n")
        OLESTR("def tick():\n")
        OLESTR("    global ticks\n")
        OLESTR("    while ticking:\n")
        OLESTR("        time.sleep(0.001)\n")
        OLESTR("        ticks += 1\n")
        OLESTR("ticker = threading.Thread(target=tick)\n")
        OLESTR("ticker.start()\n"));
    const OleString path = Utf16(EvalText(OLESTR("';'.join(__import__('sys').path)")));
    Failures failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) EveryExport(t, round, path, failures);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.Count(), 0) << failures.First();

    // The count so far is taken off, as the ticks made during the rounds say nothing of the idle
    // time. 300 milliseconds allow some 300 ticks, of which a tenth is enough.
    const long before = std::stol(EvalText(OLESTR("ticks")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(std::stol(EvalText(OLESTR("ticks"))), before + 30);
    RunCode(OLESTR("ticking = False\nticker.join()\n"));
}

constexpr const char* kNotItsThread =
    " belongs to the thread that handed it to Python and cannot be used from another thread.";

TEST(HostObjects, UsedFromAPythonThreadTheyRaiseAndTheHostIsNotCalled) {
    const automation::Interface sheet{{0x13A00001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}},
                                      OLESTR("Sheet"),
                                      {{OLESTR("Name"), 1, INVOKE_PROPERTYGET},
                                       {OLESTR("Name"), 1, INVOKE_PROPERTYPUT, 1},
                                       {OLESTR("Cells"), 2, INVOKE_PROPERTYGET, 1},
                                       {OLESTR("Clear"), 3, INVOKE_FUNC},
                                       {OLESTR("Value"), DISPID_VALUE, INVOKE_PROPERTYGET, 1}}};
    auto object = automation::DispatchObject::Create(
        automation::MakeTypeInfo(OLESTR("Demo"), sheet),
        {{1, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT,
          [](const automation::InvokeCall& call) { return call.ReturnText(OLESTR("Sheet1")); }},
         {2, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.ReturnLong(2); }},
         {3, DISPATCH_METHOD, [](const automation::InvokeCall&) { return S_OK; }},
         {DISPID_VALUE, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.ReturnLong(0); }}});
    auto log = std::make_shared<automation::CallLog>();
    object->AttachLog(log);
    c_host::Progress& progress = *c_host::NewProgress();
    {
        Var value, sink;
        value.vt = VT_DISPATCH;
        value.pdispVal = object.get();
        object->AddRef();
        SetGlobal(OLESTR("sheet"), value);
        sink.vt = VT_UNKNOWN;
        sink.punkVal = c_host::AsUnknown(&progress);
        foreign::AddRef(sink.punkVal);
        SetGlobal(OLESTR("progress"), sink);
    }
    RunCode(OLESTR("import threading\n")
        OLESTR("cells, clear = sheet.Cells, sheet.Clear\n")
        OLESTR("uses = [lambda: sheet.Name, lambda: setattr(sheet, 'Name', 'x'), lambda: sheet.Clear,\n")
        OLESTR("        lambda: sheet[1], lambda: cells[1], lambda: clear(), lambda: progress('x')]\n")
        OLESTR("seen = []\n")
        OLESTR("def use():\n")
        OLESTR("    for action in uses:\n")
        OLESTR("        try:\n")
        OLESTR("            action()\n")
        OLESTR("            seen.append('called the host')\n")
        OLESTR("        except RuntimeError as error:\n")
        OLESTR("            seen.append(str(error))\n")
        OLESTR("worker = threading.Thread(target=use)\n")
        OLESTR("worker.start()\n")
        OLESTR("worker.join()\n"));
    const std::string host = std::string("'The host object") + kNotItsThread + "'";
    const std::string sink = std::string("'The progress callback") + kNotItsThread + "'";
    EXPECT_EQ(EvalText(OLESTR("seen")), "[" + host + ", " + host + ", " + host + ", " + host + ", " + host + ", " + host +
                                     ", " + sink + "]");
    EXPECT_TRUE(log->empty());
    EXPECT_TRUE(progress.reports.empty());
    // On its own thread it still works.
    EXPECT_EQ(EvalText(OLESTR("sheet.Name")), "Sheet1");
    EXPECT_EQ(log->size(), 1u);

    // A reference that Python drops on another thread is given back on the
    // object's own thread, when it next leaves the library.
    RunCode(OLESTR("kept = [sheet, cells, clear]\n")
        OLESTR("del sheet, cells, clear, uses\n")
        OLESTR("worker = threading.Thread(target=kept.clear)\n")
        OLESTR("worker.start()\n")
        OLESTR("worker.join()\n"));
    EXPECT_EQ(object->References(), 1u);
    EXPECT_EQ(object->AddRefCalls(), object->ReleaseCalls());
    ASSERT_EQ(Exec(OLESTR("del progress")), S_OK);
    EXPECT_EQ(progress.references, 1u);
    foreign::Release(c_host::AsUnknown(&progress));
}

// The thread that handed a host object in has ended: a thread that comes
// after it is another thread, even with the same system identifier, and the
// references Python drops, before its end or after, are given back rather
// than kept for a thread that will never come again.
TEST(HostObjects, OnceTheirThreadHasEndedNoOtherThreadIsTheirsAndTheyAreReleased) {
    const automation::Interface named{{0x13A00004, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}},
                                      OLESTR("Named"),
                                      {{OLESTR("Name"), 1, INVOKE_PROPERTYGET}}};
    auto make = [&] {
        return automation::DispatchObject::Create(
            automation::MakeTypeInfo(OLESTR("Demo"), named),
            {{1, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.ReturnText(OLESTR("n")); }}});
    };
    auto early = make(), late = make();
    auto log = std::make_shared<automation::CallLog>();
    late->AttachLog(log);
    std::mutex mutex;
    std::condition_variable changed;
    bool handedIn = false, dropped = false;
    std::thread::id ownerId;
    std::thread owner([&] {
        for (automation::DispatchObject* object : {early.get(), late.get()}) {
            Var value;
            value.vt = VT_DISPATCH;
            value.pdispVal = object;
            object->AddRef();
            SetGlobal(object == early.get() ? OLESTR("early") : OLESTR("late"), value);
        }
        ownerId = std::this_thread::get_id();
        std::unique_lock<std::mutex> hold(mutex);
        handedIn = true;
        changed.notify_all();
        changed.wait(hold, [&] { return dropped; });
    });
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return handedIn; });
    }
    // Dropped while its thread still runs: waits for that thread.
    ASSERT_EQ(Exec(OLESTR("del early")), S_OK);
    EXPECT_EQ(early->References(), 2u);
    {
        const std::lock_guard<std::mutex> hold(mutex);
        dropped = true;
        changed.notify_all();
    }
    owner.join();

    // The system gives the identifier of a thread that has ended to the next one.
    bool sameIdentifier = false;
    std::string refused;
    for (int attempt = 0; attempt < 20 && !sameIdentifier; ++attempt)
        std::thread([&] {
            sameIdentifier = std::this_thread::get_id() == ownerId;
            Var result;
            refused = Eval(OLESTR("late.Name"), result) == DISP_E_EXCEPTION ? TakeErrorDescription() : "called the host";
        }).join();
    EXPECT_EQ(refused.rfind(std::string("RuntimeError: The host object") + kNotItsThread, 0), 0u) << refused;
    EXPECT_TRUE(log->empty());
    if (!sameIdentifier) std::printf("no later thread got the ended thread's identifier\n");

    ASSERT_EQ(Exec(OLESTR("del late")), S_OK);
    EXPECT_EQ(early->References(), 1u);
    EXPECT_EQ(late->References(), 1u);
}

// The host's method hands work to a thread of its own that calls the library,
// and waits for it: the lock is free while the host works.
TEST(HostObjects, AHostThatCallsBackFromAnotherThreadDoesNotDeadlock) {
    const automation::Interface worker{{0x13A00003, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, OLESTR("Worker"), {{OLESTR("Run"), 1, INVOKE_FUNC}}};
    auto object = automation::DispatchObject::Create(
        automation::MakeTypeInfo(OLESTR("Demo"), worker), {{1, DISPATCH_METHOD, [](const automation::InvokeCall& call) {
                                                         Var result;
                                                         HRESULT hr = E_FAIL;
                                                         // Were the lock held during Run, this Eval would
                                                         // wait for it and join would wait for Eval, without
                                                         // end. After join, hr and result can be read without
                                                         // a lock.
                                                         std::thread([&] { hr = Eval(OLESTR("6 * 7"), result); }).join();
                                                         return hr == S_OK ? call.ReturnLong(result.lVal) : hr;
                                                     }}});
    Var value;
    value.vt = VT_DISPATCH;
    value.pdispVal = object.get();
    object->AddRef();
    SetGlobal(OLESTR("worker"), value);
    EXPECT_EQ(EvalText(OLESTR("worker.Run()")), "42");
    ASSERT_EQ(Exec(OLESTR("del worker")), S_OK);
}

// A host object whose Release calls back into the library.
class CallingBack : public automation::DispatchObject {
public:
    CallingBack()
        : DispatchObject(automation::MakeTypeInfo(OLESTR("Demo"), {{0x13A00002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, OLESTR("Echo"), {}})) {}
    ULONG STDMETHODCALLTYPE Release() override {
        // Cleared before the call, so a Release made during Eval does not start another.
        if (armed) {
            armed = false;
            nested = Eval(OLESTR("40 + 2"), result);
        }
        // Comes last, as it may destroy the object: no member may be used after it.
        return DispatchObject::Release();
    }
    bool armed = false;
    // Starts as a failure, so a Release that never called back cannot pass as S_OK.
    HRESULT nested = E_FAIL;
    Var result;
};

// Python drops the host object while its IndexError is on its way: the
// export that the host's Release makes runs clean, and the error stays for
// the code it interrupted.
TEST(HostObjects, APendingErrorIsKeptAcrossAnExportThatTheirReleaseMakes) {
    auto* object = new CallingBack;
    Var value;
    value.vt = VT_DISPATCH;
    value.pdispVal = object;
    object->AddRef();
    SetGlobal(OLESTR("echo"), value);
    object->armed = true;
    EXPECT_EQ(Exec(OLESTR("[globals().pop('echo')][1]")), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorDescription().rfind("IndexError: list index out of range", 0), 0u);
    EXPECT_EQ(object->nested, S_OK);
    EXPECT_EQ(object->result.vt, VT_I4);
    EXPECT_EQ(object->result.lVal, 42);
    object->Release();
}

}  // namespace
