// The least a host that embeds the interpreter from its shared library does
// to start it: linked against libpython (so the loader relocates it, as it
// does for the library), an isolated interpreter without the site module,
// "1" evaluated, and the process ended without finalising. scripts/bench
// times it beside the library's smallest host.
#include <Python.h>
#include <unistd.h>

int main() {
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    const PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) return 1;
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* one = PyRun_String("1", Py_eval_input, globals, globals);
    if (!one || PyLong_AsLong(one) != 1) return 1;
    _exit(0);
}
