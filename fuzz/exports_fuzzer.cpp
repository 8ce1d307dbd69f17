// The fourteen exports, called as a host calls them: a run of calls per
// input, each with argument VARIANTs, BSTRs and arrays made from the input
// (values of every kind, objects the host got from earlier calls, omitted
// arguments, null pointers), Python text from a small grammar, and the console
// export headless (no display, no supplied console, no controlling terminal).
//
// Checked after every call: S_OK, or DISP_E_EXCEPTION with a description in
// the thread's error object (and no error object after success); no Python
// error left pending; every argument as it was, the result too after a
// failure, and a result of a host type after success (reference counts are
// left out here: a result may hold the very object an argument holds, which
// the checks at the end of the input cover). After every input:
// each COM double has had back every reference the library took, the probe
// objects have their reference counts again, and a Python object handed to
// the host is freed once the host lets it go.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "fuzz_support.h"

using namespace fuzzing;

namespace {

// Immutable, so that no call can store anything in them, and never stored by
// a call: their counts must be what they were after every input.
constexpr const char* kProbes[][2] = {
    {"p_tuple", "(1, 'two', None, 2.5)"},
    {"p_str", "'\\ud800 text\\x00 \\U0001F600'"},
    {"p_int", "10 ** 40"},
    {"p_set", "frozenset({1, 'a'})"},
    {"p_slotted", "Slotted()"},
};

PyObject* mainDict = nullptr;
PyObject* mainSnapshot = nullptr;
PyObject* pathSnapshot = nullptr;
PyObject* bagType = nullptr;
PyObject* listType = nullptr;
std::vector<PyObject*>& probes = *new std::vector<PyObject*>;

PyObject* Evaluate(const char* code, PyObject* globals) {
    PyObject* result = PyRun_String(code, Py_eval_input, globals, globals);
    if (!result) {
        PyErr_Print();
        Fail(std::string("setting up: ") + code);
    }
    return result;
}

// Gives up the controlling terminal, so that the console can only be the
// headless one: with a terminal, console mode would wait for Enter on it.
void LeaveTerminal() {
    if (setsid() >= 0) return;
    // A process group leader cannot start a session: a child can.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) Fail("fork");
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (setsid() < 0) Fail("setsid");
}

void ResetInterpreter() {
    PyDict_Clear(mainDict);
    PyDict_Update(mainDict, mainSnapshot);
    PyObject* builtins = PyEval_GetBuiltins();
    if (PyDict_GetItemString(builtins, "_")) PyDict_DelItemString(builtins, "_");
    PyObject* path = PyList_GetSlice(pathSnapshot, 0, PyList_GET_SIZE(pathSnapshot));
    PySys_SetObject("path", path);
    Py_DECREF(path);
    PyErr_Clear();
}

void Collect() {
    PyGC_Collect();
    PyErr_Clear();
}

VARIANT* Wrapper(HostValues& values, const char* name);

struct Call {
    FuzzedDataProvider& input;
    Doubles& doubles;
    HostValues& values;
    std::vector<VARIANT*>& pool;

    VARIANT* Arg() {
        switch (input.ConsumeIntegralInRange<int>(0, 19)) {
            case 0:
                return nullptr;
            case 1:
            case 2: {
                VARIANT missing{};
                VariantInit(&missing);
                missing.vt = VT_ERROR;
                missing.scode = DISP_E_PARAMNOTFOUND;
                return values.Adopt(missing);
            }
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:
                return values.Build();
            default:
                return pool[input.ConsumeIntegralInRange<size_t>(0, pool.size() - 1)];
        }
    }

    // A result variable: empty, or holding a value of the host's already,
    // one that no argument shares (clearing it would change their counts).
    VARIANT* Result();

    BSTR Pick(std::initializer_list<const char16_t*> choices, bool raw = false) {
        if (raw && input.ConsumeIntegralInRange<int>(0, 5) == 0) {
            // Any text, made harmless as a name by its prefix.
            BSTR text = values.Text();
            std::u16string name = u"qm_" + std::u16string(text ? text : u"", SysStringLen(text));
            return Keep(name);
        }
        const size_t index = input.ConsumeIntegralInRange<size_t>(0, choices.size() - 1);
        return Keep(choices.begin()[index]);
    }

    BSTR Keep(std::u16string_view text) {
        VARIANT holder{};
        VariantInit(&holder);
        holder.vt = VT_BSTR;
        holder.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        VARIANT* kept = values.Adopt(holder);
        VariantClear(&holder);
        return kept->bstrVal;
    }

    // Sometimes with a NUL, so that the text is refused before it could run.
    BSTR Source(bool statement) {
        PythonText grammar(input, {u"x", u"y", u"z", u"p_tuple", u"p_str", u"p_int", u"p_set", u"p_slotted",
                                   u"f_list", u"f_dict", u"f_bag", u"f_loop", u"f_sub", u"s_sheet", u"s_progress"});
        std::u16string text = statement ? grammar.Statement() : grammar.Expression();
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0) text.insert(text.size() / 2, 1, u'\0');
        if (statement) text += u"\n";
        // To see what a finding ran: QUILLMERE_FUZZ_TRACE=1 exports_fuzzer FILE
        if (std::getenv("QUILLMERE_FUZZ_TRACE")) std::fprintf(stderr, "source: %s\n", Utf8(text).c_str());
        return Keep(text);
    }

    BSTR Path() {
        if (input.ConsumeIntegralInRange<int>(0, 3) != 0) return input.ConsumeBool() ? nullptr : Keep(u"");
        static const char16_t* const entries[] = {u"/nonexistent/quillmere-fuzz", u"", u"/usr/lib/python3.11",
                                                  u"\xD800", u"/nonexistent/a\0b", u"relative-missing"};
        std::u16string path;
        const int count = input.ConsumeIntegralInRange<int>(1, 3);
        for (int i = 0; i < count; ++i) {
            if (i) path += u';';
            const size_t k = input.ConsumeIntegralInRange<size_t>(0, std::size(entries) - 1);
            path += k == 4 ? std::u16string(u"/nonexistent/a\0b", 16) : std::u16string(entries[k]);
        }
        return Keep(path);
    }

    SAFEARRAY** ArrayArg() {
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0) return nullptr;
        // The array VARIANT owns it; the export gets the host's pointer to it.
        VARIANT* holder = values.Build();
        VariantClear(holder);
        holder->vt = VT_ARRAY | VT_VARIANT;
        holder->parray = values.Array(0);
        return &holder->parray;
    }
};

void RequireResultType(const VARIANT& result, bool arrays) {
    const VARTYPE vt = result.vt;
    // Host error cells, dates, decimals and host objects come back as what they are.
    const bool known = vt == VT_EMPTY || vt == VT_I4 || vt == VT_R8 || vt == VT_BOOL || vt == VT_BSTR ||
                       vt == VT_ERROR || vt == VT_DATE || vt == VT_DECIMAL || (vt == VT_UNKNOWN && result.punkVal) ||
                       (vt == VT_DISPATCH && result.pdispVal) ||
                       (arrays && vt == (VT_ARRAY | VT_VARIANT));
    Require(known, "a result of type " + std::to_string(vt));
}

// One export called with arguments from the input; every check of a call.
void CallOne(Call& c) {
    VARIANT* args[4] = {};
    int argCount = 0;
    auto arg = [&] {
        VARIANT* value = c.Arg();
        args[argCount++] = value;
        return value;
    };
    VARIANT* result = nullptr;
    bool gives = true;
    bool arrays = false;
    bool console = false;
    SAFEARRAY** array = nullptr;
    const int which = c.input.ConsumeIntegralInRange<int>(0, 13);
    HRESULT hr = S_OK;
    std::string before[4], resultBefore, arrayBefore;
    auto snapshot = [&] {
        for (int i = 0; i < argCount; ++i)
            if (args[i]) before[i] = Fingerprint(*args[i], false);
        if (result) resultBefore = Fingerprint(*result, false);
        if (array && *array) {
            VARIANT view{};
            VariantInit(&view);
            view.vt = VT_ARRAY | VT_VARIANT;
            view.parray = *array;
            arrayBefore = Fingerprint(view, false);
        }
    };
    static const std::initializer_list<const char16_t*> attributes = {
        u"real", u"x", u"value", u"append", u"Name", u"Cells", u"Child", u"Broken", u"Value", u"Add", u"Count",
        u"_NewEnum", u"",
        u"a\0b", u"\xD800", u"__len__", u"no_such_attribute"};
    switch (which) {
        case 0: {  // PyEval
            BSTR code = c.Source(false);
            VARIANT* locals = arg();
            VARIANT* globals = arg();
            BSTR path = c.Path();
            result = c.Result();
            snapshot();
            hr = PyEval(code, locals, globals, path, result);
            break;
        }
        case 1: {  // PyExec
            gives = false;
            BSTR code = c.Source(true);
            VARIANT* locals = arg();
            VARIANT* globals = arg();
            BSTR path = c.Path();
            snapshot();
            hr = PyExec(code, locals, globals, path);
            break;
        }
        case 2: {  // PySetPath
            gives = false;
            BSTR path = c.Path();
            snapshot();
            hr = PySetPath(path);
            break;
        }
        case 3: {  // PyModule
            BSTR name = c.Pick({u"math", u"json", u"sys", u"qm_fuzz_missing", u"", u"a\0b", u"json.nope", u".rel",
                                u"\xD800"});
            VARIANT_BOOL flag = c.input.ConsumeIntegral<VARIANT_BOOL>();
            // Reloading runs a module's code again: only modules whose code is
            // nothing but definitions.
            const std::u16string_view chosen(name, SysStringLen(name));
            if (chosen != u"math" && chosen != u"json") flag = 0;
            VARIANT_BOOL* reload = c.input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &flag;
            BSTR path = c.Path();
            result = c.Result();
            snapshot();
            hr = PyModule(name, reload, path, result);
            break;
        }
        case 4:
        case 5: {  // PyTuple, PyDict
            array = c.ArrayArg();
            result = c.Result();
            snapshot();
            hr = which == 4 ? PyTuple(array, result) : PyDict(array, result);
            break;
        }
        case 6: {  // PyConvert
            arrays = true;
            VARIANT* value = arg();
            result = c.Result();
            snapshot();
            hr = PyConvert(value, result);
            break;
        }
        case 7: {  // PyGet
            VARIANT* object = arg();
            BSTR name = c.Pick(attributes, true);
            result = c.Result();
            snapshot();
            hr = PyGet(object, name, result);
            break;
        }
        case 8: {  // PySet
            gives = false;
            VARIANT* object = arg();
            BSTR name = c.Pick(attributes);
            VARIANT* value = arg();
            snapshot();
            hr = PySet(object, name, value);
            break;
        }
        case 9: {  // PyGetItem
            VARIANT* object = arg();
            VARIANT* key = arg();
            result = c.Result();
            snapshot();
            hr = PyGetItem(object, key, result);
            break;
        }
        case 10: {  // PySetItem
            gives = false;
            VARIANT* object = arg();
            VARIANT* key = arg();
            VARIANT* value = arg();
            snapshot();
            hr = PySetItem(object, key, value);
            break;
        }
        case 11: {  // PyBuiltin: functions that run no text, open nothing and stay small
            BSTR name = c.Pick({u"len", u"str", u"repr", u"abs", u"int", u"float", u"bool", u"list", u"tuple",
                                u"dict", u"set", u"frozenset", u"sorted", u"min", u"max", u"sum", u"any", u"all",
                                u"hash", u"isinstance", u"callable", u"chr", u"ord", u"hex", u"bin", u"ascii",
                                u"divmod", u"reversed", u"zip", u"enumerate", u"iter", u"next", u"dir", u"print",
                                u"no_such_builtin", u"", u"a\0b"});
            VARIANT* positional = arg();
            VARIANT* keywords = arg();
            result = c.Result();
            snapshot();
            hr = PyBuiltin(name, positional, keywords, result);
            break;
        }
        case 12: {  // PyCall, sometimes in console mode
            VARIANT* object = arg();
            BSTR name = c.Pick({u"append", u"extend", u"pop", u"insert", u"index", u"count", u"get", u"keys",
                                u"values", u"items", u"setdefault", u"update", u"copy", u"clear", u"upper",
                                u"lower", u"split", u"join", u"strip", u"replace", u"startswith", u"find",
                                u"encode", u"decode", u"sort", u"reverse", u"bit_length", u"conjugate",
                                u"is_integer", u"as_integer_ratio", u"__len__", u"__repr__", u"__getitem__",
                                u"__contains__", u"__eq__", u"__hash__", u"Add", u"Clear", u"Name", u"Cells",
                                u"Broken", u"", u"no_such_method", u"a\0b", u"\xD800"});
            VARIANT* positional = arg();
            VARIANT* keywords = arg();
            const VARIANT_BOOL flag = c.input.ConsumeIntegralInRange<int>(0, 7) == 0
                                          ? c.input.ConsumeIntegral<VARIANT_BOOL>()
                                          : static_cast<VARIANT_BOOL>(c.input.ConsumeBool() ? 0x0100 : 0);
            console = (flag & 0xFF) != 0;
            result = c.Result();
            snapshot();
            int saved[3] = {-1, -1, -1};
            if (console) {
                std::fflush(nullptr);
                for (int fd = 0; fd < 3; ++fd) saved[fd] = dup(fd);
            }
            hr = PyCall(object, name, positional, keywords, flag, result);
            if (console) {
                // Console mode moved the C streams to the console (the null
                // device here): put the harness's own back.
                std::fflush(nullptr);
                for (int fd = 0; fd < 3; ++fd) {
                    dup2(saved[fd], fd);
                    close(saved[fd]);
                }
                clearerr(stdin);
                // Headless, no console can show a failure: it reaches the
                // host as it would without the flag.
            }
            break;
        }
        default: {  // PyShowConsole
            gives = false;
            LONG show = c.input.ConsumeIntegral<LONG>();
            hr = PyShowConsole(c.input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &show);
            break;
        }
    }
    const std::string name = "export " + std::to_string(which);
    Require(!PyErr_Occurred(), name + " left a Python error pending");
    if (hr == S_OK) {
        Require(!HasErrorInfo(), name + " succeeded with an error object set");
        if (gives && result && !console) RequireResultType(*result, arrays);
    } else {
        Require(hr == DISP_E_EXCEPTION, name + " returned " + std::to_string(hr));
        const std::string description = TakeErrorDescription();
        Require(description != "<none>" && !description.empty(), name + " failed without a description");
        if (result) Require(Fingerprint(*result, false) == resultBefore, name + " changed the result on failure");
    }
    for (int i = 0; i < argCount; ++i)
        if (args[i] && args[i] != result)
            Require(Fingerprint(*args[i], false) == before[i],
                    name + " changed argument " + std::to_string(i) + ":\n  " + before[i] + "\n  " + Fingerprint(*args[i], false));
    if (array && *array) {
        VARIANT view{};
        VariantInit(&view);
        view.vt = VT_ARRAY | VT_VARIANT;
        view.parray = *array;
        Require(Fingerprint(view, false) == arrayBefore, name + " changed the array:\n  " + arrayBefore + "\n  " + Fingerprint(view, false));
    }
    // Modules stay out of later calls: assigning into one would keep values
    // alive past the input.
    if (which == 3 && result) VariantClear(result);
    if (result && hr == S_OK && !console) c.pool.push_back(result);
}

VARIANT* Wrapper(HostValues& values, const char* name) {
    VARIANT missing{};
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    VARIANT empty;
    VariantInit(&empty);
    VARIANT* result = values.Adopt(empty);
    const std::u16string expression = Utf16(name);
    BSTR text = SysAllocStringLen(expression.data(), static_cast<UINT>(expression.size()));
    const HRESULT hr = PyEval(text, &missing, &missing, nullptr, result);
    SysFreeString(text);
    if (hr != S_OK) Fail("no wrapper for " + std::string(name) + ": " + TakeErrorDescription());
    return result;
}

VARIANT* Call::Result() {
    VARIANT value;
    VariantInit(&value);
    switch (input.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
            return nullptr;
        case 1:
        case 2:
            return Wrapper(values, "[0]");
        case 3:
        case 4:
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocString(u"previous");
            break;
        default:
            break;
    }
    VARIANT* result = values.Adopt(value);
    VariantClear(&value);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LeaveTerminal();
    unsetenv("DISPLAY");
    // Python's output goes nowhere; the fuzzer reports on the error stream.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDIN_FILENO);
    close(null);

    // The interpreter starts at the library's first call; the harness makes
    // one before it speaks to the interpreter itself.
    {
        VARIANT missing, started;
        missing.vt = VT_ERROR;
        missing.scode = DISP_E_PARAMNOTFOUND;
        VariantInit(&started);
        BSTR none = SysAllocString(u"None");
        if (PyEval(none, &missing, &missing, nullptr, &started) != S_OK) Fail("starting the interpreter");
        SysFreeString(none);
        VariantClear(&started);
    }
    // The harness reads and resets the interpreter's state between calls, so
    // it holds the lock for good; the exports take it again on top (entries
    // nest), and give it up around their calls out to the doubles.
    PyGILState_Ensure();
    PySys_SetObject("dont_write_bytecode", Py_True);
    mainDict = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* done = PyRun_String("class Slotted:\n    __slots__ = ()\nclass Bag: pass\nclass Sub(list): pass\n",
                                  Py_file_input, mainDict, mainDict);
    if (!done) Fail("defining the classes");
    Py_DECREF(done);
    for (const auto& probe : kProbes) {
        PyObject* object = Evaluate(probe[1], mainDict);
        PyDict_SetItemString(mainDict, probe[0], object);
        probes.push_back(object);
    }
    bagType = Py_NewRef(PyDict_GetItemString(mainDict, "Bag"));
    listType = Py_NewRef(PyDict_GetItemString(mainDict, "Sub"));
    // The modules that calls import come in now, so that what later calls
    // find in sys.modules does not depend on the order of inputs.
    for (const char* module : {"math", "json"}) Py_XDECREF(PyImport_ImportModule(module));
    mainSnapshot = PyDict_Copy(mainDict);
    pathSnapshot = PyList_GetSlice(PySys_GetObject("path"), 0, PY_SSIZE_T_MAX);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<Py_ssize_t> counts;
    for (PyObject* probe : probes) counts.push_back(Py_REFCNT(probe));
    PyObject* bagReference = nullptr;
    {
        Doubles doubles(input);
        {
            // This input's own objects, which calls may change and store things in.
            PyObject* bag = PyObject_CallNoArgs(bagType);
            bagReference = PyWeakref_NewRef(bag, nullptr);
            PyObject* loop = PyList_New(0);
            PyList_Append(loop, loop);
            PyObject* items = Evaluate("[1, 'a']", mainDict);
            PyObject* sub = PyObject_CallOneArg(listType, items);
            Py_DECREF(items);
            const std::pair<const char*, PyObject*> fresh[] = {
                {"f_list", Evaluate("[1, [2, 'three'], None]", mainDict)},
                {"f_dict", Evaluate("{'k': 1, 2: [3]}", mainDict)},
                {"f_bag", bag},
                {"f_loop", loop},
                {"f_sub", sub},
            };
            for (const auto& [name, object] : fresh) {
                PyDict_SetItemString(mainDict, name, object);
                Py_DECREF(object);
            }

            HostValues values(input, doubles);
            std::vector<VARIANT*> pool;
            for (const auto& [name, object] : fresh) pool.push_back(Wrapper(values, name));
            for (const auto& probe : kProbes) pool.push_back(Wrapper(values, probe[0]));
            // The host's objects enter Python as macro code passes them.
            VARIANT* mainWrapper = Wrapper(values, "globals()");
            const std::pair<const char16_t*, IUnknown*> hostObjects[] = {
                {u"s_sheet", doubles.Sheet(doubles.SheetCount())}, {u"s_progress", c_host::AsUnknown(doubles.Progress(0))}};
            for (const auto& [name, object] : hostObjects) {
                VARIANT key{}, value{};
                VariantInit(&key);
                VariantInit(&value);
                key.vt = VT_BSTR;
                key.bstrVal = SysAllocString(name);
                value.vt = name[2] == u's' ? VT_DISPATCH : VT_UNKNOWN;
                value.punkVal = object;
                // A sheet whose type cannot be built is refused here already.
                const HRESULT stored = PySetItem(mainWrapper, &key, &value);
                if (stored != S_OK)
                    Require(stored == DISP_E_EXCEPTION && TakeErrorDescription().size() > 0, "storing " + Utf8(name));
                SysFreeString(key.bstrVal);
                VARIANT* host = values.Adopt(value);
                pool.push_back(host);
            }
            VariantClear(mainWrapper);

            Call call{input, doubles, values, pool};
            const int calls = input.ConsumeIntegralInRange<int>(1, 10);
            for (int i = 0; i < calls && input.remaining_bytes() > 0; ++i) CallOne(call);
        }
        ResetInterpreter();
        // What the calls made may hold itself in a cycle (a class, a function
        // and its namespace, a list in itself): only the collector frees that.
        if (!doubles.Balanced() || PyWeakref_GetObject(bagReference) != Py_None) Collect();
        doubles.RequireBalanced("after the calls");
    }
    bool settled = PyWeakref_GetObject(bagReference) == Py_None;
    for (size_t i = 0; i < probes.size(); ++i) settled = settled && Py_REFCNT(probes[i]) == counts[i];
    if (!settled) Collect();
    for (size_t i = 0; i < probes.size(); ++i)
        Require(Py_REFCNT(probes[i]) == counts[i], std::string("the count of ") + kProbes[i][0] + " changed");
    Require(PyWeakref_GetObject(bagReference) == Py_None, "an object outlived every reference the host had");
    Py_DECREF(bagReference);
    // A failure the host did not read is not carried into the next input.
    Require(!HasErrorInfo(), "an error object was left behind");
    return 0;
}
