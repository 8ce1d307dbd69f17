#include "errors/traceback_loader.h"

#include <utility>
#include <vector>

namespace quillmere {

namespace {

// All live as long as the interpreter.
struct Sources {
    PyObject* path = nullptr;           // a copy of sys.path
    PyObject* builtins = nullptr;       // the builtins module's dictionary
    PyObject* importFunction = nullptr; // builtins.__import__
    PyObject* pathFinder = nullptr;     // importlib's PathFinder
    PyObject* modules = nullptr;        // sys.modules' modules, as a copy
};

Sources& Remembered() {
    static Sources sources;
    return sources;
}

// Where the standard library's traceback module is, as the start-up sys.path
// finds it: PathFinder.find_spec("traceback", path).origin. Null without
// error when it cannot be said.
PyObjectRef StandardOrigin() {
    const Sources& sources = Remembered();
    if (!sources.pathFinder || !sources.path) return {};
    PyObjectRef path(PySequence_List(sources.path));
    PyObjectRef found(path ? PyObject_CallMethod(sources.pathFinder, "find_spec", "sO", "traceback", path.get())
                          : nullptr);
    PyObjectRef origin(found && found.get() != Py_None ? PyObject_GetAttrString(found.get(), "origin") : nullptr);
    PyErr_Clear();
    if (!origin || !PyUnicode_Check(origin.get())) return {};
    return origin;
}

// The module's format_tb when it is the module's own function; null otherwise.
PyObjectRef OwnFormatTb(PyObject* module) {
    if (!module || !PyModule_Check(module)) return {};
    PyObject* globals = PyModule_GetDict(module);
    PyObject* function = PyDict_GetItemString(globals, "format_tb");
    if (!function || !PyFunction_Check(function) || PyFunction_GetGlobals(function) != globals) return {};
    return PyObjectRef::Borrow(function);
}

// True when the module was found where the start-up sys.path finds the
// standard library's traceback (one on a path macro code added is not).
bool IsStandard(PyObject* module, PyObject* origin) {
    if (!origin) return false;
    PyObject* loaded = PyDict_GetItemString(PyModule_GetDict(module), "__spec__");
    PyObjectRef found(loaded && loaded != Py_None ? PyObject_GetAttrString(loaded, "origin") : nullptr);
    const bool same = found && PyUnicode_Check(found.get()) && PyUnicode_Compare(found.get(), origin) == 0;
    PyErr_Clear();
    return same;
}

PyObjectRef FormatTbOfStandardModule(PyObject* module, PyObject* origin) {
    PyObjectRef function = OwnFormatTb(module);
    return function && IsStandard(module, origin) ? function : PyObjectRef();
}

// Puts back, when it ends, what was there before: the value, or nothing.
// Errors of its own are dropped; a pending one is kept.
class Restorer {
public:
    Restorer(PyObject* previous, bool (*put)(PyObject* previous)) : previous_(PyObjectRef::Borrow(previous)), put_(put) {}
    ~Restorer() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (!put_(previous_.get())) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;

private:
    PyObjectRef previous_;
    bool (*put_)(PyObject*);
};

bool PutImportFunction(PyObject* function) {
    PyObject* builtins = Remembered().builtins;
    if (function) return PyDict_SetItemString(builtins, "__import__", function) == 0;
    return PyDict_DelItemString(builtins, "__import__") == 0;
}

// Through the interpreter's own sys, which an entry of sys.modules cannot hide.
bool PutPath(PyObject* path) { return PySys_SetObject("path", path) == 0; }

// sys.modules as an import needs it, for as long as this lives, then put back
// as it was: every module the interpreter started with in its place (the
// standard modules' imports take names from them: tokenize's "from builtins
// import open" finds nothing in a builtins module made anew), and no entry
// that would stop the import or hand it something else (every one that is no
// module: None forbids an import, anything else is handed out as the module;
// and traceback's own when `traceback` is the one to be imported).
class StartUpModules {
public:
    StartUpModules(PyObject* modules, PyObject* startUp, bool traceback) : modules_(modules) {
        std::vector<std::pair<PyObjectRef, PyObjectRef>> wanted;
        PyObject *key, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(modules, &position, &key, &value)) {
            const bool own = traceback && PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "traceback") == 0;
            if (own || !PyModule_Check(value)) wanted.emplace_back(PyObjectRef::Borrow(key), PyObjectRef());
        }
        position = 0;
        while (startUp && PyDict_Next(startUp, &position, &key, &value))
            wanted.emplace_back(PyObjectRef::Borrow(key), PyObjectRef::Borrow(value));
        for (auto& [name, module] : wanted) Put(name.get(), module.get());
        PyErr_Clear();
    }
    ~StartUpModules() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        // In reverse, so that a name changed twice ends as it was first.
        for (auto entry = previous_.rbegin(); entry != previous_.rend(); ++entry)
            Assign(entry->first.get(), entry->second.get());
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    StartUpModules(const StartUpModules&) = delete;
    StartUpModules& operator=(const StartUpModules&) = delete;

private:
    // `module` under `name`, or nothing when it is null; what was there noted.
    void Put(PyObject* name, PyObject* module) {
        PyObject* current = PyDict_GetItemWithError(modules_, name);
        if (current == module) return;
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return;
        }
        previous_.emplace_back(PyObjectRef::Borrow(name), PyObjectRef::Borrow(current));
        Assign(name, module);
    }
    void Assign(PyObject* name, PyObject* module) {
        if (module ? PyDict_SetItem(modules_, name, module) < 0 : PyDict_DelItem(modules_, name) < 0) PyErr_Clear();
    }

    PyObject* modules_;
    std::vector<std::pair<PyObjectRef, PyObjectRef>> previous_;
};

PyObjectRef ImportWithStartUpState() {
    const Sources& sources = Remembered();
    if (!sources.builtins || !sources.importFunction || !sources.path) return {};
    PyObjectRef path(PySequence_List(sources.path));
    if (!path) {
        PyErr_Clear();
        return {};
    }
    PyObjectRef module;
    {
        Restorer importFunction(PyDict_GetItemString(sources.builtins, "__import__"), PutImportFunction);
        Restorer searchPath(PySys_GetObject("path"), PutPath);
        StartUpModules modules(PyImport_GetModuleDict(), sources.modules, true);
        if (PutImportFunction(sources.importFunction) && PutPath(path.get()))
            module = PyObjectRef(PyImport_ImportModuleLevel("traceback", nullptr, nullptr, nullptr, 0));
        PyErr_Clear();
    }
    return OwnFormatTb(module.get());
}

// Nothing that decides what an import of traceback finds has changed since
// start-up: an ordinary import finds what the start-up one would have.
// __import__ and sys.path are those start-up began with.
bool ImportFunctionAndPathUntouched() {
    const Sources& sources = Remembered();
    if (PyDict_GetItemString(sources.builtins, "__import__") != sources.importFunction) return false;
    PyObject* path = PySys_GetObject("path");
    const int same = path && PyList_CheckExact(path) ? PyObject_RichCompareBool(path, sources.path, Py_EQ) : 0;
    PyErr_Clear();
    return same == 1;
}

// Nothing that decides what an import of traceback finds has changed since
// start-up: an ordinary import finds what the start-up one would have.
bool ImportStateUntouched(PyObject* modules) {
    const Sources& sources = Remembered();
    if (!sources.builtins || PyDict_GetItemString(modules, "traceback")) return false;
    PyObject *name, *module;
    Py_ssize_t position = 0;
    while (sources.modules && PyDict_Next(sources.modules, &position, &name, &module))
        if (PyDict_GetItemWithError(modules, name) != module) {
            PyErr_Clear();
            return false;
        }
    return ImportFunctionAndPathUntouched();
}

}  // namespace

void RememberTracebackSources() {
    Sources& sources = Remembered();
    if (sources.path) return;
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* importFunction = builtins ? PyDict_GetItemString(builtins, "__import__") : nullptr;
    PyObject* path = PySys_GetObject("path");
    PyObjectRef external(PyImport_ImportModule("_frozen_importlib_external"));
    PyObjectRef pathFinder(external ? PyObject_GetAttrString(external.get(), "PathFinder") : nullptr);
    PyObjectRef pathCopy(path ? PySequence_List(path) : nullptr);
    PyObjectRef modules(PyDict_New());
    PyObject *name, *module;
    Py_ssize_t position = 0;
    while (modules && PyDict_Next(PyImport_GetModuleDict(), &position, &name, &module))
        if (PyModule_Check(module) && PyDict_SetItem(modules.get(), name, module) < 0) modules = {};
    PyErr_Clear();
    if (!builtins || !importFunction || !pathCopy) return;
    Py_INCREF(builtins);
    Py_INCREF(importFunction);
    sources.builtins = builtins;
    sources.importFunction = importFunction;
    sources.pathFinder = pathFinder.release();
    sources.path = pathCopy.release();
    sources.modules = modules.release();
}

namespace {

// More depth for the import than the error being described left: the first
// traceback may be one of a recursion too deep.
class RecursionHeadroom {
public:
    RecursionHeadroom() : limit_(Py_GetRecursionLimit()) {
        if (limit_ < kMaximum - kHeadroom) Py_SetRecursionLimit(limit_ + kHeadroom);
    }
    ~RecursionHeadroom() { Py_SetRecursionLimit(limit_); }
    RecursionHeadroom(const RecursionHeadroom&) = delete;
    RecursionHeadroom& operator=(const RecursionHeadroom&) = delete;

private:
    static constexpr int kHeadroom = 200;
    static constexpr int kMaximum = 1 << 30;
    int limit_;
};

PyObjectRef Load() {
    const PyObjectRef origin = StandardOrigin();
    // The standard module that macro code imported already: the one it uses itself.
    PyObject* modules = PyImport_GetModuleDict();
    if (PyObjectRef function = FormatTbOfStandardModule(PyDict_GetItemString(modules, "traceback"), origin.get()))
        return function;
    if (ImportStateUntouched(modules)) {
        PyObjectRef module(PyImport_ImportModuleLevel("traceback", nullptr, nullptr, nullptr, 0));
        PyErr_Clear();
        if (PyObjectRef function = FormatTbOfStandardModule(module.get(), origin.get())) return function;
    }
    return ImportWithStartUpState();
}

}  // namespace

PyObjectRef LoadFormatTb() noexcept {
    const RecursionHeadroom headroom;
    return Load();
}

PyObjectRef FormatTb(PyObject* formatTb, PyObject* traceback) noexcept {
    const Sources& sources = Remembered();
    if (!sources.builtins || !sources.path) return PyObjectRef(PyObject_CallOneArg(formatTb, traceback));
    // What the modules import lazily (linecache's tokenize from 3.13 on,
    // traceback's ast for its carets) is found as the start-up import would
    // find it, not through what macro code has put in its place.
    StartUpModules modules(PyImport_GetModuleDict(), sources.modules, false);
    if (ImportFunctionAndPathUntouched()) return PyObjectRef(PyObject_CallOneArg(formatTb, traceback));
    PyObjectRef path(PySequence_List(sources.path));
    if (!path) return {};
    Restorer importFunction(PyDict_GetItemString(sources.builtins, "__import__"), PutImportFunction);
    Restorer searchPath(PySys_GetObject("path"), PutPath);
    if (!PutImportFunction(sources.importFunction) || !PutPath(path.get())) return {};
    return PyObjectRef(PyObject_CallOneArg(formatTb, traceback));
}

}  // namespace quillmere
