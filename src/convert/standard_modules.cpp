#include "convert/standard_modules.h"

namespace quillmere {

namespace {

// Lives as long as the interpreter.
PyObject* startupPath = nullptr;

}  // namespace

void RememberStartupModulePath() {
    if (startupPath) return;
    PyObject* path = PySys_GetObject("path");
    if (path) startupPath = Check(PySequence_List(path));
}

PyObjectRef ImportStandardModule(const char* name) {
    if (PyObject* module = PyImport_ImportModule(name)) return PyObjectRef(module);
    if (!startupPath) ThrowPythonException();
    PyErr_Clear();
    PyObjectRef current = PyObjectRef::Borrow(PySys_GetObject("path"));
    PyObjectRef path(Check(PySequence_List(startupPath)));
    Check(PySys_SetObject("path", path.get()));
    PyObjectRef module(PyImport_ImportModule(name));
    // Put back whatever macro code had, the error of the import kept.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    const int restored = PySys_SetObject("path", current.get());
    PyErr_Restore(type, value, traceback);
    if (!module || restored < 0) ThrowPythonException();
    return module;
}

}  // namespace quillmere
