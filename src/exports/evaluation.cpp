// The exports that run Python source text and reach modules.
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/text.h"
#include "exports/frame.h"

namespace quillmere {

namespace {

// An omitted namespace is __main__'s dictionary; any other value is handed to
// the interpreter as it converts, and the interpreter decides what it accepts.
PyObjectRef ResolveNamespace(const VARIANT* argument) {
    if (!IsMissingArgument(argument)) return ToPython(argument);
    PyObject* main = Check(PyImport_AddModule("__main__"));
    return PyObjectRef::Borrow(Check(PyModule_GetDict(main)));
}

PyObjectRef RunSource(BSTR source, const char* what, int start, VARIANT* locals, VARIANT* globals, BSTR path) {
    ApplyOptionalPath(path);
    PyObjectRef localNamespace = ResolveNamespace(locals);
    PyObjectRef globalNamespace = ResolveNamespace(globals);
    // The interpreter takes any mapping as locals, but only a dict as globals,
    // and would refuse anything else with an internal error's text.
    if (!PyDict_Check(globalNamespace.get())) throw Exception("Globals should be a dict object.");
    const std::string text = ToUtf8Text(source, what);
    return PyObjectRef(
        Check(PyRun_StringFlags(text.c_str(), start, globalNamespace.get(), localNamespace.get(), nullptr)));
}

}  // namespace

}  // namespace quillmere

using namespace quillmere;

QUILLMERE_API HRESULT WINAPI PyEval(BSTR expression, VARIANT* locals, VARIANT* globals, BSTR path,
                                    VARIANT* result) {
    return RunExport([&] {
        PyObjectRef value = RunSource(expression, "Expression", Py_eval_input, locals, globals, path);
        VariantInit(result);
        PythonToVariant(value.get(), result, false);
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
        ApplyOptionalPath(path);
        const std::string moduleName = ToUtf8Text(name, "Module name");
        PyObjectRef module(Check(PyImport_ImportModule(moduleName.c_str())));
        // Only the first byte counts, so a one-byte true and VARIANT_TRUE both reload.
        if (*reinterpret_cast<const unsigned char*>(reload) != 0)
            module = PyObjectRef(Check(PyImport_ReloadModule(module.get())));
        VariantInit(result);
        PythonToVariant(module.get(), result, false);
    });
}
