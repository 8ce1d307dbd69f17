// The exports that run Python source text and reach modules.
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/text.h"
#include "exports/text_cache.h"
#include "exports/frame.h"

namespace quillmere {

namespace {

// __main__'s dictionary, borrowed: an omitted namespace.
PyObject* MainNamespace() {
    static PyObject* const mainName = Check(PyUnicode_InternFromString("__main__"));
    static KnownEntry mainModule;
    return ModuleNamespace(mainName, mainModule);
}

// An omitted namespace is __main__'s dictionary, looked up once into `main`
// for both namespaces; any other value is handed to the interpreter as it
// converts, and the interpreter decides what it accepts.
PyObjectRef ResolveNamespace(const VARIANT* argument, PyObject*& main) {
    if (!IsMissingArgument(argument)) return ToPython(argument);
    if (!main) main = MainNamespace();
    return PyObjectRef::Borrow(main);
}

// Whether the globals hold "__builtins__". When they do not, PyRun_StringFlags
// puts in the interpreter's own, which no public function gives out: that run
// is left to it. A failed lookup is left to it too, to be repeated and raised
// where it would be.
bool HoldsBuiltins(PyObject* globals) {
    static PyObject* const name = Check(PyUnicode_InternFromString("__builtins__"));
    static KnownEntry builtins;
    // Only an exact dict has versions; a subclass may answer lookups its own way.
    if (PyDict_CheckExact(globals) ? builtins.Find(globals, name) : PyDict_GetItemWithError(globals, name))
        return true;
    PyErr_Clear();
    return false;
}

// Inline in both exports: a small call is mostly this frame's work.
[[gnu::always_inline]] inline PyObjectRef RunSource(BSTR source, std::string_view what, int start, VARIANT* locals,
                                                    VARIANT* globals, BSTR path) {
    ApplyOptionalPath(path);
    // Borrowed: a namespace takes its own reference to it as soon as it is
    // found, before any other Python code runs.
    PyObject* main = nullptr;
    PyObjectRef localNamespace = ResolveNamespace(locals, main);
    PyObjectRef globalNamespace = ResolveNamespace(globals, main);
    // The interpreter takes any mapping as locals, but only a dict as globals,
    // and would refuse anything else with an internal error's text.
    if (!PyDict_Check(globalNamespace.get())) throw Exception("Globals should be a dict object.");
    if (!HoldsBuiltins(globalNamespace.get())) {
        const std::string text = ToUtf8Text(source, what);
        return PyObjectRef(
            Check(PyRun_StringFlags(text.c_str(), start, globalNamespace.get(), localNamespace.get(), nullptr)));
    }
    // Run as PyRun_StringFlags runs the code it compiles: an "exec" audit
    // event, then the code in these namespaces.
    PyObjectRef code = CompileSource(source, start, what);
    Check(PySys_Audit("exec", "O", code.get()));
    return PyObjectRef(Check(PyEval_EvalCode(code.get(), globalNamespace.get(), localNamespace.get())));
}

}  // namespace

}  // namespace quillmere

using namespace quillmere;

QUILLMERE_API HRESULT WINAPI PyEval(BSTR expression, VARIANT* locals, VARIANT* globals, BSTR path,
                                    VARIANT* result) {
    return RunExport([&] {
        PyObjectRef value = RunSource(expression, "Expression", Py_eval_input, locals, globals, path);
        StoreResult(value.get(), result);
    });
}

QUILLMERE_API HRESULT WINAPI PyExec(BSTR code, VARIANT* locals, VARIANT* globals, BSTR path) {
    return RunExport([&] { RunSource(code, "Code", Py_single_input, locals, globals, path); });
}

QUILLMERE_API HRESULT WINAPI PySetPath(BSTR path) {
    return RunExport([&] { SetModulePath(path); });
}

QUILLMERE_API HRESULT WINAPI PyModule(BSTR name, VARIANT_BOOL* reload, BSTR path, VARIANT* result) {
    return RunExport([&] {
        RequirePointer(reload, "Reload flag");
        ApplyOptionalPath(path);
        const std::string moduleName = ToUtf8Text(name, "Module name");
        PyObjectRef module(Check(PyImport_ImportModule(moduleName.c_str())));
        // Only the first byte counts, so a one-byte true and VARIANT_TRUE both reload.
        if (*reinterpret_cast<const unsigned char*>(reload) != 0)
            module = PyObjectRef(Check(PyImport_ReloadModule(module.get())));
        StoreResult(module.get(), result);
    });
}
