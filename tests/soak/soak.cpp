// A long run of mixed export calls, succeeding and failing, on values of every
// kind: numbers, text with NULs and lone surrogates, arrays, Python objects,
// automation objects and progress objects of the host. Every call must answer
// as expected, and failures with a description. Afterwards the probe objects
// have their reference counts again, every COM double has had each reference
// back, no IPyObject is left alive that the host does not hold, and resident
// memory has not grown past noise.
//
//   quillmere-soak [calls]      (default: one million)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "automation.h"
#include "convert/ipyobject.h"
#include "host/startup.h"
#include "platform/automation.h"
#include "quillmere/quillmere.h"

using namespace testing_support;

namespace {

// Growth of resident memory between the end of the warm-up and the end of
// the run that still counts as noise: allocator arenas and caches settling.
constexpr long kNoiseKiB = 8 * 1024;

// Under AddressSanitizer freed memory waits in quarantine, so resident memory
// grows by design; LeakSanitizer checks for what is lost instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
#else
constexpr bool kMeasuresMemory = true;
#endif

// Ends the process at once, without the closing report. It serves for a wrong answer from a call;
// mismatched counts at the end are collected in main instead.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "soak: %s\n", what.c_str());
    std::exit(1);
}

// The line looks like "VmRSS:   51200 kB": substr(6) drops the label, and stol skips the blanks
// and stops before the unit, giving 51200. Without such a line the result is -1; if that happens
// before and after the run, the difference is 0 and the memory check passes.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The host's progress object, held by value inside Soak. It therefore never deletes itself, and
// its counters can still be read when the run is over.
class ProgressSink final : public IProgressCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IProgressCallback)) return E_NOINTERFACE;
        *object = static_cast<IProgressCallback*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++addRefs;
        return ++references;
    }
    // Reaching zero has no effect here; main compares the counts and prints the totals.
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases;
        return --references;
    }
    HRESULT STDMETHODCALLTYPE OnProgress(BSTR* text) override {
        // Every tenth report is refused, and every seventh replaced.
        ++reports;
        if (reports % 7 == 0) {
            // The string is passed in and out, so whoever replaces it has to free the old one
            // first.
            SysFreeString(*text);
            *text = SysAllocString(u"replaced");
        }
        // The two rules overlap: report 70 has its text replaced and is refused as well.
        return reports % 10 == 0 ? E_FAIL : S_OK;
    }
    ULONG references = 1, addRefs = 0, releases = 0, reports = 0;
};

struct Soak {
    // Passed for each optional argument that a call leaves out.
    Var missing = Var::Missing();
    // Setup binds most of these values to names in __main__ as well, so Python and the host both
    // hold them during the run. CountOf later reads their counts through those names.
    Var probeList, probeDict, probeObject, probeTuple, probeBig, probeText, loop, sheetValue, mainDict;
    InterfacePtr<automation::DispatchObject> sheet;
    ProgressSink progress;
    unsigned long calls = 0, failures = 0;

    // Calls `call` and checks that it answered as expected.
    void Expect(bool succeeds, const char* what, HRESULT hr) {
        // Success means exactly S_OK, and failure exactly DISP_E_EXCEPTION with a description. Any
        // other pairing ends the run, so both counters hold only calls that answered as expected.
        ++calls;
        if (succeeds) {
            if (hr != S_OK) Fail(std::string(what) + " failed: " + TakeErrorDescription());
            return;
        }
        ++failures;
        if (hr != DISP_E_EXCEPTION) Fail(std::string(what) + " gave " + std::to_string(hr));
        const std::string description = TakeErrorDescription();
        // An empty text and the "<no error object>" marker both count as a missing description.
        if (description.empty() || description == "<no error object>")
            Fail(std::string(what) + " failed without a description");
    }

    HRESULT Eval(std::u16string_view expression, Var& result) {
        return PyEval(Bstr(expression), &missing, &missing, Bstr(u""), &result);
    }
    HRESULT Exec(std::u16string_view code) { return PyExec(Bstr(code), &missing, &missing, Bstr(u"")); }

    void Setup() {
        // The order matters: probe_object needs the class. Probe has a value to read, a method
        // that raises and one that returns its arguments. The doubled backslashes in probe_text
        // leave the escapes to Python, giving four characters with a NUL and a lone surrogate.
        // loop contains itself, so converting it to an array cannot succeed.
        if (Exec(u"class Probe:\n    value = 1\n    def fail(self):\n        raise ValueError('soak')\n"
                 u"    def echo(self, *a, **k):\n        return a\n\n") != S_OK ||
            Exec(u"probe_list = [1, 'two', [3.0, None]]") != S_OK || Exec(u"probe_dict = {'k': 1}") != S_OK ||
            Exec(u"probe_object = Probe()") != S_OK || Exec(u"probe_tuple = (1, 'a')") != S_OK ||
            Exec(u"probe_big = 10 ** 30") != S_OK || Exec(u"probe_text = 'a\\x00b\\ud800'") != S_OK ||
            Exec(u"loop = [1]; loop.append(loop)") != S_OK)
            Fail("setting up: " + TakeErrorDescription());
        Eval(u"probe_list", probeList);
        Eval(u"probe_dict", probeDict);
        Eval(u"probe_object", probeObject);
        Eval(u"probe_tuple", probeTuple);
        Eval(u"probe_big", probeBig);
        Eval(u"probe_text", probeText);
        Eval(u"loop", loop);
        // Store writes into this dictionary, so it has to be fetched before the sheet and the
        // progress object are stored.
        Eval(u"globals()", mainDict);

        // The ids here have to match those of the handlers below: 1 to 4 and DISPID_VALUE. Broken
        // has a handler that raises, which gives the mix a failure coming from the automation
        // object.
        const automation::Interface type{{0x50A40001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}},
                                         u"Sheet",
                                         {{u"Name", 1, INVOKE_PROPERTYGET},
                                          {u"Cells", 2, INVOKE_PROPERTYGET, 2, 1},
                                          {u"Value", DISPID_VALUE, INVOKE_PROPERTYGET, 1},
                                          {u"Add", 3, INVOKE_FUNC, 2},
                                          {u"Broken", 4, INVOKE_PROPERTYGET}}};
        // Answers with the number of arguments received, so one handler serves Cells, Value and
        // Add.
        auto count = [](const automation::InvokeCall& call) { return call.ReturnLong(static_cast<LONG>(call.ArgCount())); };
        sheet = automation::DispatchObject::Create(
            automation::MakeTypeInfo(u"Soak", type),
            {{1, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.ReturnText(u"Sheet1"); }},
             {2, DISPATCH_PROPERTYGET, count},
             {DISPID_VALUE, DISPATCH_PROPERTYGET, count},
             {3, DISPATCH_METHOD, count},
             {4, DISPATCH_PROPERTYGET, [](const automation::InvokeCall& call) { return call.Raise(u"broken"); }}});
        sheetValue.vt = VT_DISPATCH;
        sheetValue.pdispVal = sheet.get();
        // The VARIANT needs a reference of its own beside the one that sheet holds.
        sheet->AddRef();
        Store(u"sheet", sheetValue);
        Var progressValue;
        progressValue.vt = VT_UNKNOWN;
        progressValue.punkVal = &progress;
        // This reference belongs to the local VARIANT; the one that the progress object starts
        // with stays with the soak.
        progress.AddRef();
        Store(u"progress", progressValue);
    }

    void Store(std::u16string_view name, VARIANT& value) {
        Var key = Var::Text(name);
        // Setting an item in the globals makes the object visible by name to the expressions that
        // Step evaluates.
        if (PySetItem(&mainDict, &key, &value) != S_OK) Fail("storing: " + TakeErrorDescription());
    }

    // One call of the mix; `n` picks which, and whether it should fail.
    void Step(unsigned long n, Var& result) {
        // Three numbers in a row go to the same export; the first is meant to fail and the other
        // two to succeed. With 16 exports the mix repeats after 48 steps: n = 0 divides by zero, n
        // = 1 and 2 evaluate the good expression, n = 3 is the failing PyExec, and n = 48 starts
        // over.
        const bool good = n % 3 != 0;
        switch ((n / 3) % 16) {
            case 0:
                // The good expression adds 3.0 and the text's length of 4. The NUL and the
                // surrogate count as characters, so it gives 7.0.
                Expect(good, "PyEval", Eval(good ? u"probe_list[2][0] + len(probe_text)" : u"1 / 0", result));
                break;
            case 1:
                Expect(good, "PyExec", Exec(good ? u"scratch = [probe_tuple, 'x' * 3, {1: 2.5}]" : u"scratch = = 1"));
                break;
            case 2:
                Expect(good, "PyConvert", PyConvert(good ? &probeList : &loop, &result));
                break;
            case 3: {
                // The length of 3 is stated because the text would otherwise end at its NUL.
                Var text = Var::Text(std::u16string(u"a\0\xD800", 3)), number = Var::I4(-7);
                Array values = VariantArray({&text, &number, &probeObject, &sheetValue});
                // Two dimensions of two elements each: not a flat list of values, so PyTuple is
                // expected to refuse it.
                Array grid(VT_VARIANT, {{2, 1}, {2, 1}});
                Expect(good, "PyTuple", PyTuple(good ? values.address() : grid.address(), &result));
                break;
            }
            case 4: {
                Var key = Var::Text(u"k"), value;
                value.vt = VT_R8;
                value.dblVal = 2.5;
                // Pairs are given as key, value, key, value; a single key without a value has to
                // fail.
                Array pairs = good ? VariantArray({&key, &value}) : VariantArray({&key});
                Expect(good, "PyDict", PyDict(pairs.address(), &result));
                break;
            }
            case 5:
                Expect(good, "PyGet", PyGet(&probeObject, Bstr(good ? u"value" : u"missing"), &result));
                break;
            case 6: {
                Var value = Var::Text(u"set");
                // A Python tuple accepts no new attributes, while an instance of Probe does.
                Expect(good, "PySet", PySet(good ? &probeObject : &probeTuple, Bstr(u"note"), &value));
                break;
            }
            case 7: {
                Var key = Var::Text(good ? u"k" : u"absent");
                Expect(good, "PyGetItem", PyGetItem(&probeDict, &key, &result));
                break;
            }
            case 8: {
                Var key = Var::I4(static_cast<LONG>(n % 5)), value = Var::I4(static_cast<LONG>(n));
                // The remainder limits the keys to 0 through 4, so the dictionary stops growing
                // early. New keys at each step would look like a leak in the memory check.
                Expect(good, "PySetItem", PySetItem(good ? &probeDict : &probeTuple, &key, good ? &value : &probeBig));
                break;
            }
            case 9: {
                Array one = VariantArray({&probeList});
                Var args;
                // Only prepares the arguments, so it is not counted among the calls; its failure
                // ends the run.
                if (PyTuple(one.address(), &args) != S_OK) Fail("PyTuple for PyBuiltin");
                Expect(good, "PyBuiltin", PyBuiltin(Bstr(good ? u"len" : u"no_such_builtin"), &args, &missing, &result));
                break;
            }
            case 10: {
                Expect(good, "PyCall",
                       PyCall(&probeObject, Bstr(good ? u"echo" : u"fail"), &missing, &missing, VARIANT_FALSE, &result));
                break;
            }
            case 11:
                Expect(good, "sheet", Eval(good ? u"(sheet.Name, sheet.Cells[1, 2], sheet.Add(1, [2]), sheet[3])"
                                                : u"sheet.Broken", result));
                break;
            case 12: {
                // Every tenth report fails on the host's side.
                const HRESULT hr = Eval(u"progress('report \\ud800')", result);
                // Success depends on the report number, not on n. OnProgress raises the count
                // during the call, so the result is taken first and the count read afterwards; in
                // one expression the order would be unspecified. The tenth report leaves 10 in the
                // count, and the call has to fail.
                Expect(progress.reports % 10 != 0, "progress", hr);
                break;
            }
            case 13: {
                VARIANT_BOOL no = VARIANT_FALSE;
                Expect(good, "PyModule", PyModule(Bstr(good ? u"math" : u"qm_soak_missing"), &no, Bstr(u""), &result));
                break;
            }
            case 14: {
                Var key = Var::I4(1);
                // probeBig is a Python integer, which cannot be indexed.
                Expect(good, "PyGetItem of the sheet", PyGetItem(good ? &sheetValue : &probeBig, &key, &result));
                break;
            }
            default: {
                LONG hide = 0;
                Expect(good, "PyShowConsole", good ? PyShowConsole(&hide) : PyShowConsole(nullptr));
                break;
            }
        }
    }
};

// The calls used here return borrowed references, so looking an object up does not raise the count
// being read. A name that is gone gives -1, which then differs from the count taken before.
Py_ssize_t CountOf(const char* name) {
    PyObject* object = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), name);
    return object ? Py_REFCNT(object) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long total = argc > 1 ? std::stoul(argv[1]) : 1000000;
    // Headless: no console window may open whatever the environment holds.
    unsetenv("DISPLAY");
    // Setup runs Python code, so the interpreter has to be started before it.
    quillmere::StartInterpreter();
    Soak soak;
    soak.Setup();
    static const char* const probes[] = {"probe_list", "probe_dict", "probe_object", "probe_tuple", "probe_big",
                                         "probe_text", "sheet", "progress"};

    // A warm-up first: caches, interned names and arenas fill once.
    const unsigned long warmUp = std::max(total / 10, std::min(total, 5000ul));
    Var result;
    unsigned long n = 0;
    for (; n < warmUp; ++n) soak.Step(n, result);
    // The last result could still hold a probe object, and uncollected cycles could hold others.
    // Both have to go before the baseline is read, and the same is done before the closing counts.
    VariantClear(&result);
    PyGC_Collect();
    std::vector<Py_ssize_t> counts;
    for (const char* probe : probes) counts.push_back(CountOf(probe));
    const long wrappers = quillmere::IPyObject::LiveCount();
    const ULONG sheetReferences = soak.sheet->References();
    const ULONG progressReferences = soak.progress.references;
    const long residentBefore = ResidentKiB();

    // n goes on from the warm-up, so the mix continues where it stopped.
    for (; n < total; ++n) {
        // The result variable is reused, as macro code reuses its variables,
        // and emptied now and then, as macro code does too.
        if (n % 97 == 0) VariantClear(&result);
        // 97 shares no factor with the 48 steps of the mix, so the clearing above falls on a
        // different step each time until all have had their turn. In between, each export has to
        // deal with whatever the last one left in result.
        soak.Step(n, result);
    }
    VariantClear(&result);
    // The prompt's display hook keeps the last value it showed.
    if (PyDict_GetItemString(PyEval_GetBuiltins(), "_")) PyDict_DelItemString(PyEval_GetBuiltins(), "_");
    PyGC_Collect();
    const long residentAfter = ResidentKiB();

    std::printf("soak: %lu calls, %lu failing as they should; resident %ld KiB after warm-up, %ld KiB at the end\n",
                soak.calls, soak.failures, residentBefore, residentAfter);
    std::printf("soak: live IPyObjects %ld then %ld; sheet references %u then %u (AddRef %u, Release %u); "
                "progress references %u then %u (AddRef %u, Release %u)\n",
                wrappers, quillmere::IPyObject::LiveCount(), sheetReferences, soak.sheet->References(),
                soak.sheet->AddRefCalls(), soak.sheet->ReleaseCalls(), progressReferences, soak.progress.references,
                soak.progress.addRefs, soak.progress.releases);
    int failed = 0;
    for (size_t i = 0; i < std::size(probes); ++i) {
        const Py_ssize_t now = CountOf(probes[i]);
        std::printf("soak: %s reference count %zd then %zd\n", probes[i], counts[i], now);
        // Any difference counts, not just a rise: a lower number means that a reference was given
        // back which nobody owned.
        if (now != counts[i]) ++failed;
    }
    if (quillmere::IPyObject::LiveCount() != wrappers) ++failed;
    if (soak.sheet->References() != sheetReferences) ++failed;
    if (soak.progress.references != progressReferences) ++failed;
    // Unlike the counts above, memory has a tolerance, and shrinking passes.
    if (kMeasuresMemory && residentAfter - residentBefore > kNoiseKiB) {
        std::printf("soak: resident memory grew by %ld KiB\n", residentAfter - residentBefore);
        ++failed;
    }
    // Python lets go of the host's objects, so that the last references
    // are the soak's own when it ends.
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyDict_DelItemString(main, "sheet");
    PyDict_DelItemString(main, "progress");
    // The whole run is reported as a single test: three mismatches still print "0 passed, 1
    // failed", and the exit code is 1.
    std::printf("soak: %d passed, %d failed\n", failed ? 0 : 1, failed ? 1 : 0);
    return failed ? 1 : 0;
}
