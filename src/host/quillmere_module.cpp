/*
 * Builds the module object and makes it importable by one of two routes, which StartInterpreter
 * chooses between. Before initialisation the init function is only entered in a table and runs at
 * the first import; in a running interpreter it is called at once.
 */
#include "host/quillmere_module.h"

#include "automation/com_error.h"
#include "convert/host_error.h"
#include "errors/exception.h"
#include "host/environment.h"

namespace quillmere {

namespace {

PyModuleDef quillmereModule = {
    PyModuleDef_HEAD_INIT,
    "quillmere",
    "What Quillmere gives the macro code it runs: HostError, the host's error values, ComError, use_environment "
    "and the library's version.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* InitQuillmereModule() {
    PyTypeObject* hostError = nullptr;
    PyObject* comError = nullptr;
    try {
        hostError = GetHostErrorType();
        comError = GetComErrorType();
    } catch (const Exception& failure) {
        // Python's import code is C, so a C++ exception must end here as a Python error with a
        // null result.
        PyErr_SetString(PyExc_ImportError, failure.message.c_str());
        return nullptr;
    }
    PyObject* module = PyModule_Create(&quillmereModule);
    if (!module) return nullptr;
    // Each successful add takes its own reference, so dropping the module undoes them.
    if (PyModule_AddObjectRef(module, "HostError", reinterpret_cast<PyObject*>(hostError)) < 0 ||
        PyModule_AddObjectRef(module, "ComError", comError) < 0 ||
        PyModule_AddStringConstant(module, "__version__", QUILLMERE_VERSION) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    try {
        AddEnvironmentFunctions(module);
    } catch (const Exception& failure) {
        Py_DECREF(module);
        PyErr_SetString(PyExc_ImportError, failure.message.c_str());
        return nullptr;
    }
    return module;
}

}  // namespace

void RegisterQuillmereModule() {
    // The table is read at initialisation; a later entry would go unseen.
    if (PyImport_AppendInittab("quillmere", InitQuillmereModule) < 0) throw Exception("the quillmere module could not be registered.");
}

void AddQuillmereModuleToRunningInterpreter() {
    PyObjectRef module(Check(InitQuillmereModule()));
    // The dictionary takes its own reference, which keeps the module alive after the local one
    // goes.
    Check(PyDict_SetItemString(PyImport_GetModuleDict(), "quillmere", module.get()));
}

}  // namespace quillmere
