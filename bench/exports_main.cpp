// The benchmarks, every one through the exports of the loaded library, and the
// resident memory across a million mixed export calls, which must stay flat.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cell.h"
#include "host.h"
#include "table.h"

namespace {

using bench::Bstr;
using bench::Quillmere;
using bench::Var;
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;

constexpr size_t kWarmUpCalls = 100000;
constexpr size_t kMeasuredCalls = 1000000;
constexpr double kAllowedGrowth = 1024 * 1024;  // one byte per call

void SetText(VARIANT& value, OleStringView text) {
    VariantClear(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// One export call of every kind, failures included, each result given back as
// a host gives it back.
class MixedCalls {
public:
    MixedCalls() {
        bench::SetMissing(missing_);
        Require(Exec(OLESTR("class Mixed:\n    def scale(self, a, b, c):\n        return a * b + c\n")));
        Require(Exec(OLESTR("mixed = Mixed(); x = 20")));
        Require(Eval(OLESTR("mixed"), object_));
        Require(Eval(OLESTR("globals()"), main_));
        Require(Eval(OLESTR("(1.5, 2.0, 0.25)"), triple_));
        Require(Eval(OLESTR("(-5,)"), single_));
        SetText(keyX_, OLESTR("x"));
        SetText(keyZ_, OLESTR("z"));
        SetText(keyCell_, OLESTR("cell"));
        SetText(text_, OLESTR("some text"));
        number_.vt = VT_I4;
        number_.lVal = 7;
        cellObject_ = bench::MakeCell();
        cell_.vt = VT_DISPATCH;
        cell_.pdispVal = cellObject_.get();
        cellObject_->AddRef();
        Require(Quillmere().PySetItem(&main_, &keyCell_, &cell_));
        pairs_ = Array({&keyX_, &number_, &keyZ_, &text_});
        nested_ = Array({&number_, &text_, &triple_});

        const auto& q = Quillmere();
        steps_ = {
            [&] { return Eval(OLESTR("x * 2 + 1"), result_); },
            [&] { return Eval(OLESTR("x + ") + Number(), result_); },  // more texts than the cache keeps
            [&] { return Exec(OLESTR("y = x + 1")); },
            [&] {
                const HRESULT hr = Eval(OLESTR("no_such_name"), result_);
                return hr == DISP_E_EXCEPTION && !bench::TakeErrorDescription().empty() ? S_OK : E_FAIL;
            },
            [&] { return q.PyTuple(&pairs_, &result_); },
            [&] { return q.PyDict(&pairs_, &result_); },
            [&] {
                VARIANT view = ArrayView(nested_);
                return q.PyConvert(&view, &result_);
            },
            [&] { return q.PyGet(&object_, Bstr(OLESTR("scale")), &result_); },
            [&] { return q.PySet(&object_, Bstr(OLESTR("attr")), &number_); },
            [&] { return q.PyGetItem(&main_, &keyX_, &result_); },
            [&] { return q.PySetItem(&main_, &keyZ_, &text_); },
            [&] { return q.PyBuiltin(Bstr(OLESTR("abs")), &single_, &missing_, &result_); },
            [&] { return q.PyCall(&object_, Bstr(OLESTR("scale")), &triple_, &missing_, 0, &result_); },
            [&] {
                VARIANT_BOOL reload = VARIANT_FALSE;
                return q.PyModule(Bstr(OLESTR("math")), &reload, Bstr(OLESTR("")), &result_);
            },
            [&] { return Eval(OLESTR("cell.Value"), result_); },
            [&] { return q.PySetItem(&main_, &keyCell_, &cell_); },  // a new DispatchObject each time
        };
    }
    MixedCalls(const MixedCalls&) = delete;
    MixedCalls& operator=(const MixedCalls&) = delete;
    ~MixedCalls() {
        SafeArrayDestroy(pairs_);
        SafeArrayDestroy(nested_);
    }

    // The number of calls that did not go as they should.
    size_t Run(size_t calls) {
        size_t wrong = 0;
        for (size_t i = 0; i < calls; ++i) {
            wrong += steps_[i % steps_.size()]() != S_OK;
            VariantClear(&result_);
        }
        return wrong;
    }

private:
    static void Require(HRESULT hr) { bench::Require(hr, "mixed calls"); }
    HRESULT Exec(OleStringView code) {
        return Quillmere().PyExec(Bstr(code), &missing_, &missing_, Bstr(OLESTR("")));
    }
    HRESULT Eval(OleStringView expression, VARIANT& result) {
        return Quillmere().PyEval(Bstr(expression), &missing_, &missing_, Bstr(OLESTR("")), &result);
    }
    OleString Number() {
        const std::string digits = std::to_string(counter_++ % 1000);
        return OleString(digits.begin(), digits.end());
    }
    static SAFEARRAY* Array(std::initializer_list<const VARIANT*> values) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 1, static_cast<ULONG>(values.size()));
        LONG index = 1;
        for (const VARIANT* value : values) SafeArrayPutElement(array, &index, const_cast<VARIANT*>(value)), ++index;
        return array;
    }
    static VARIANT ArrayView(SAFEARRAY* array) {
        VARIANT view;
        VariantInit(&view);
        view.vt = VT_ARRAY | VT_VARIANT;
        view.parray = array;
        return view;
    }

    Var missing_, result_, object_, main_, triple_, single_, keyX_, keyZ_, keyCell_, text_, number_, cell_;
    InterfacePtr<automation::DispatchObject> cellObject_;
    SAFEARRAY* pairs_ = nullptr;
    SAFEARRAY* nested_ = nullptr;
    size_t counter_ = 0;
    std::vector<std::function<HRESULT()>> steps_;
};

bench::Figure MixedCallsMemory() {
    MixedCalls calls;
    size_t wrong = calls.Run(kWarmUpCalls);
    const size_t before = bench::ResidentBytes();
    wrong += calls.Run(kMeasuredCalls);
    const size_t after = bench::ResidentBytes();
    const double growth = static_cast<double>(after) - static_cast<double>(before);
    // Calls that went wrong would measure other paths than the ones meant.
    if (wrong) std::fprintf(stderr, "%zu mixed export calls went wrong\n", wrong);
    return {"mem",
            "resident memory across 1000000 mixed export calls",
            bench::Mebibytes(static_cast<double>(before)) + " -> " + bench::Mebibytes(static_cast<double>(after)),
            (growth < 0 ? "" : "+") + bench::Mebibytes(growth),
            "<= +" + bench::Mebibytes(kAllowedGrowth),
            growth <= kAllowedGrowth && wrong == 0 ? "meets" : "MISSES"};
}

// A Python thread that ticks every millisecond, while the host sleeps a second
// between calls: the interpreter lock is free between calls, so the thread
// ticks as it would in a plain Python process.
bench::Figure IdleTicks() {
    constexpr int kIdleSeconds = 3;
    Var missing;
    bench::SetMissing(missing);
    const auto exec = [&](OleStringView code) {
        bench::Require(Quillmere().PyExec(Bstr(code), &missing, &missing, Bstr(OLESTR(""))), "idle ticks");
    };
    exec(OLESTR("import threading, time"));
    exec(OLESTR("ticks = 0"));
    exec(OLESTR("ticking = True"));
    exec(OLESTR("def tick():\n")
         OLESTR("    global ticks\n")
         OLESTR("    while ticking:\n")
         OLESTR("        time.sleep(0.001)\n")
         OLESTR("        ticks += 1\n"));
    exec(OLESTR("ticker = threading.Thread(target=tick, daemon=True)"));
    exec(OLESTR("ticker.start()"));
    exec(OLESTR("ticks = 0"));
    for (int second = 0; second < kIdleSeconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        exec(OLESTR("pass"));
    }
    Var ticks;
    bench::Require(Quillmere().PyEval(Bstr(OLESTR("ticks")), &missing, &missing, Bstr(OLESTR("")), &ticks), "idle ticks");
    exec(OLESTR("ticking = False"));
    exec(OLESTR("ticker.join()"));
    const double perSecond = ticks.vt == VT_I4 ? ticks.lVal / static_cast<double>(kIdleSeconds) : 0;
    char measured[32];
    std::snprintf(measured, sizeof measured, "%.0f /s", perSecond);
    return {"idle", "Python thread ticking every 1 ms, host asleep 1 s between calls",
            "1000 /s: one tick per millisecond", measured, ">= 900 /s", perSecond >= 900 ? "meets" : "MISSES"};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Quillmere();  // the library starts the interpreter as it loads
    // The figures take a while and belong to no benchmark: a run of chosen
    // benchmarks leaves them out.
    std::vector<bench::Figure> figures;
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "." || filter == "all") figures = {MixedCallsMemory(), IdleTicks()};
    // numpy is a peer in several rows, where the interpreter has it. It runs
    // without the site module, which would have put Debian's folder of
    // packages on the path on Linux.
    bench::Exec(OLESTR("import sys"));
    bench::Exec(OLESTR("if sys.platform != 'win32':\n    sys.path.append('/usr/lib/python3/dist-packages')\n"));
    bench::Exec(OLESTR("try:\n    import numpy as np\nexcept ImportError:\n    np = None\n"));
    if (!bench::NumpyLoaded())
        figures.push_back({"np", "numpy's rows: 1 to 3 and 7 against it, 11", "numpy (this Python has none)",
                           "not measured", "", ""});
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    bench::WriteTable(results, figures);
    benchmark::Shutdown();
    return 0;
}
