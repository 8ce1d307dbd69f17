#include "interpreter.h"

#include <cstdio>
#include <cstdlib>

#include "host/startup.h"

namespace bench {

namespace {

PyObject* Namespace() {
    static PyObject* const globals = [] {
        PyObject* dict = PyDict_New();
        if (dict) PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
        return dict;
    }();
    return globals;
}

}  // namespace

void StartInterpreterWithNumpy() {
    quillmere::StartInterpreter();
    Run("import sys; sys.path.append('/usr/lib/python3/dist-packages'); import numpy as np, gc", Py_file_input);
}

quillmere::PyObjectRef Run(const std::string& source, int start) {
    quillmere::PyObjectRef result(PyRun_String(source.c_str(), start, Namespace(), Namespace()));
    if (!result) {
        std::fprintf(stderr, "benchmark setup failed in: %s\n", source.c_str());
        PyErr_Print();
        std::exit(1);
    }
    return result;
}

}  // namespace bench
