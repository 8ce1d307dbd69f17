/*
 * Finds pdb in sys.modules and, while it is there, undoes the SIGINT handler it left. The lookup
 * is cached under the dict's identity and version; the cached module is then checked at each
 * entry's end. Nothing changes unless the current handler is bound to a Pdb instance.
 */
#include "host/debugger_interrupt.h"

#include <csignal>

#include "errors/interpreter_lock.h"
#include "host/host_process.h"

namespace quillmere {

void detail::LookForDebugger(PyObject* modules) noexcept {
    ModulesSeen& seen = modulesSeen;
    seen = {};
    if (!modules || !PyDict_Check(modules)) return;
    PyObject* pdb = PyDict_GetItemString(modules, "pdb");  // borrowed, and alive while the dict is unchanged
    seen.modules = modules;
    seen.version = DictVersion(modules);
    // A None placeholder under the name does not count as pdb.
    seen.pdb = pdb && PyModule_Check(pdb) ? pdb : nullptr;
}

namespace {

// Whether Python's SIGINT handler is a debugger's own, bound to it.
bool DebuggersHandlerInstalled(PyObject* debugger) {
    PyObjectRef signal(PyImport_ImportModule("_signal"));
    PyObjectRef handler(signal ? PyObject_CallMethod(signal.get(), "getsignal", "i", SIGINT) : nullptr);
    return handler && PyMethod_Check(handler.get()) &&
           PyObject_IsInstance(PyMethod_GET_SELF(handler.get()), debugger) > 0;
}

}  // namespace

void detail::PutBackInterruptAfterDebugging(PyObject* pdb) noexcept {
    // Only the main thread can have installed a handler, or put one back.
    if (!OnInterpreterMainThread()) return;
    PyObject *type, *value, *traceback;
    // A pending exception is set aside, since PyErr_Clear below would lose it.
    PyErr_Fetch(&type, &value, &traceback);
    PyObjectRef debugger(PyObject_GetAttrString(pdb, "Pdb"));
    if (debugger && DebuggersHandlerInstalled(debugger.get())) {
        // Fetched before the attribute is overwritten, so this reference keeps the handler usable.
        PyObjectRef replaced(PyObject_GetAttrString(debugger.get(), "_previous_sigint_handler"));
        PyObject_SetAttrString(debugger.get(), "_previous_sigint_handler", Py_None);
        // SIG_IGN (1) is true and reinstalled; SIG_DFL (0) and None go to RestoreHostInterrupt.
        if (replaced && PyObject_IsTrue(replaced.get()) > 0) {
            PyObjectRef signal(PyImport_ImportModule("signal"));
            if (signal) PyObjectRef done(PyObject_CallMethod(signal.get(), "signal", "iO", SIGINT, replaced.get()));
        } else {
            PyErr_Clear();
            RestoreHostInterrupt();
        }
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

}  // namespace quillmere
