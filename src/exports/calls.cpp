// The exports that call Python functions, methods and builtins.
#include <cstdio>
#include <optional>

#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/text.h"
#include "exports/frame.h"
#include "exports/text_cache.h"
#include "host/console_window.h"
#include "host/startup.h"

using namespace quillmere;

namespace {

// Written byte for byte: the text is no format.
void WriteToConsole(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

struct CallArguments {
    PyObjectRef positional;
    // Null when omitted: the callee then gets no keyword dictionary at all.
    PyObjectRef keywords;
};

// The positional arguments are resolved and checked before the keywords are
// looked at.
CallArguments ResolveCallArguments(const VARIANT* args, const VARIANT* kwargs) {
    CallArguments resolved;
    resolved.positional = IsMissingArgument(args) ? PyObjectRef(Check(PyTuple_New(0))) : ToPython(args);
    if (!PyTuple_Check(resolved.positional.get())) throw Exception("Args should be a tuple object.");
    if (!IsMissingArgument(kwargs)) {
        resolved.keywords = ToPython(kwargs);
        if (!PyDict_Check(resolved.keywords.get())) throw Exception("KwArgs should be a dict object.");
    }
    return resolved;
}

// The builtins module as sys.modules has it, or, should macro code have taken
// it out or put something else there, the one the interpreter started with.
// Borrowed, and only for a moment.
PyObject* Builtins() {
    static PyObject* const name = Check(PyUnicode_InternFromString("builtins"));
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* found = PyDict_Check(modules) ? PyDict_GetItemWithError(modules, name) : nullptr;
    if (found && PyModule_Check(found)) return found;
    PyErr_Clear();
    if (PyObject* own = InterpreterBuiltins()) return own;
    throw Exception("The builtins module is missing from sys.modules.");
}

void CallInto(PyObject* callable, const CallArguments& arguments, VARIANT* result) {
    PyObjectRef value(Check(PyObject_Call(callable, arguments.positional.get(), arguments.keywords.get())));
    StoreResult(value.get(), result);
}

// target.name(*arguments, **keywords). With positional arguments only, as
// Python's own method calls are made: a function found on the target's type is
// called with the target in front of the arguments, no bound method made for
// it; whatever else the name gives (an attribute of the instance, an object
// with an attribute hook of its own) is looked up and called as getattr does.
void CallMethodInto(PyObject* target, PyObject* name, const CallArguments& arguments, VARIANT* result) {
    constexpr Py_ssize_t kOnStack = 8;
    PyObject* positional = arguments.positional.get();
    const Py_ssize_t count = PyTuple_GET_SIZE(positional);
    if (arguments.keywords || count > kOnStack) {
        PyObjectRef callable(Check(PyObject_GetAttr(target, name)));
        return CallInto(callable.get(), arguments, result);
    }
    // A slot in front for the callee's own use, as the vector call allows;
    // the items are the tuple's, which outlives the call.
    PyObject* stack[kOnStack + 2];
    stack[0] = nullptr;
    stack[1] = target;
    for (Py_ssize_t i = 0; i < count; ++i) stack[i + 2] = PyTuple_GET_ITEM(positional, i);
    const size_t length = static_cast<size_t>(count + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    PyObjectRef value(Check(PyObject_VectorcallMethod(name, stack + 1, length, nullptr)));
    StoreResult(value.get(), result);
}

// The builtins that read the namespace of the Python code calling them. Called
// by the host, no Python code is running, so they read what the interactive
// prompt's top level would give them: __main__'s namespace, for locals and
// globals alike. The interpreter's own functions only (a replacement that
// macro code put into builtins is called as it is).
enum class TopLevelReader { kNone, kNamespace, kNames, kSource };

struct TopLevelReaders {
    // The interpreter's functions of start-up, kept for good, whatever
    // happens to the module afterwards.
    TopLevelReaders() {
        PyObject* builtins = PyModule_GetDict(InterpreterBuiltins());
        for (Reader& reader : readers) {
            reader.function = PyDict_GetItemString(builtins, reader.name);
            Py_XINCREF(reader.function);
        }
    }
    struct Reader {
        const char* name;
        TopLevelReader kind;
        PyObject* function = nullptr;
    };
    Reader readers[6] = {
        {"globals", TopLevelReader::kNamespace}, {"locals", TopLevelReader::kNamespace},
        {"vars", TopLevelReader::kNamespace},    {"dir", TopLevelReader::kNames},
        {"eval", TopLevelReader::kSource},       {"exec", TopLevelReader::kSource},
    };
};

TopLevelReader ReaderKind(PyObject* callable) {
    static const TopLevelReaders* const known = new TopLevelReaders;
    for (const auto& reader : known->readers)
        if (reader.function == callable) return reader.kind;
    return TopLevelReader::kNone;
}

PyObject* MainNamespace() {
    static PyObject* const mainName = Check(PyUnicode_InternFromString("__main__"));
    static KnownEntry mainModule;
    return ModuleNamespace(mainName, mainModule);
}

// The call as the top level of __main__ makes it; null when `callable` reads
// nothing of its caller's there, or is given what to read.
PyObjectRef CallAtTopLevel(PyObject* callable, const CallArguments& arguments) {
    const TopLevelReader kind = ReaderKind(callable);
    if (kind == TopLevelReader::kNone || PyEval_GetFrame()) return {};
    PyObject* positional = arguments.positional.get();
    const Py_ssize_t count = PyTuple_GET_SIZE(positional);
    const bool keywords = arguments.keywords && PyDict_GET_SIZE(arguments.keywords.get()) != 0;
    if (kind == TopLevelReader::kNamespace || kind == TopLevelReader::kNames) {
        // With arguments, they read what they are given, or refuse as Python does.
        if (count != 0 || keywords) return {};
        PyObject* main = MainNamespace();
        if (kind == TopLevelReader::kNamespace) return PyObjectRef::Borrow(main);
        PyObjectRef names(Check(PyDict_Keys(main)));
        Check(PyList_Sort(names.get()));
        return names;
    }
    // eval and exec: __main__'s namespace where the globals are left out or None.
    if (count == 0 || (count >= 2 && PyTuple_GET_ITEM(positional, 1) != Py_None)) return {};
    if (keywords && PyDict_GetItemString(arguments.keywords.get(), "globals")) return {};
    const Py_ssize_t size = count == 1 ? 2 : count;
    PyObjectRef completed(Check(PyTuple_New(size)));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = i == 1 ? MainNamespace() : PyTuple_GET_ITEM(positional, i);
        Py_INCREF(item);
        PyTuple_SET_ITEM(completed.get(), i, item);
    }
    return PyObjectRef(Check(PyObject_Call(callable, completed.get(), arguments.keywords.get())));
}

void CallBuiltin(PyObject* callable, const CallArguments& arguments, VARIANT* result) {
    if (PyObjectRef value = CallAtTopLevel(callable, arguments)) return StoreResult(value.get(), result);
    CallInto(callable, arguments, result);
}

}  // namespace

QUILLMERE_API HRESULT WINAPI PyBuiltin(BSTR name, VARIANT* args, VARIANT* kwargs, VARIANT* result) {
    return RunExport([&] {
        PyObjectRef function = AttributeName(name, "Function name");
        PyObjectRef callable(Check(PyObject_GetAttr(Builtins(), function.get())));
        CallBuiltin(callable.get(), ResolveCallArguments(args, kwargs), result);
    });
}

QUILLMERE_API HRESULT WINAPI PyCall(VARIANT* object, BSTR name, VARIANT* args, VARIANT* kwargs,
                                    VARIANT_BOOL console, VARIANT* result) {
    auto body = [&] {
        PyObjectRef method = AttributeName(name, "Method name");
        PyObjectRef target = ToPython(object);
        CallMethodInto(target.get(), method.get(), ResolveCallArguments(args, kwargs), result);
    };
    // Only the lowest byte of the flag counts.
    if ((console & 0xFF) == 0) return RunExport(body);

    // Console mode: the outcome is shown in the console, and the user closes
    // it with Enter. A failure is shown there only; the host sees success.
    // Where no console can be shown, nobody would see the failure there: the
    // host is told, as without the flag.
    std::optional<ConsoleWindow> window;
    RunLocked([&] { window.emplace(); });
    HRESULT hr = S_OK;
    if (!window->Shown()) {
        hr = RunExport(body);
    } else {
        hr = RunExportReporting(
            [](std::string_view message) {
                WriteToConsole("--- Error ---\n");
                WriteToConsole(message);
                WriteToConsole("\n--- Press enter to close ---");
                return S_OK;
            },
            [&] {
                body();
                WriteToConsole("--- Press enter to close ---");
            });
        // Python threads run while the user reads.
        std::fgetc(stdin);
    }
    // Freeing the console puts back what it rebound.
    RunLocked([&] { window.reset(); });
    return hr;
}
