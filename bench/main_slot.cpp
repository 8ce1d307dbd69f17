#include "main_slot.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

MainSlot::MainSlot(const char* name) : name_(name) {
    Eval(OLESTR("globals()"), dictionary_);
    key_.vt = VT_BSTR;
    key_.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(name_.size()));
    for (size_t i = 0; i < name_.size(); ++i) key_.bstrVal[i] = static_cast<OLECHAR>(name_[i]);
    const Gil gil;
    globals_ = PyModule_GetDict(PyImport_AddModule("__main__"));
}

void MainSlot::Put(VARIANT* value) { Require(Quillmere().PySetItem(&dictionary_, &key_, value), "PySetItem"); }

// __main__'s dictionary is found once, untimed: PyImport_AddModule makes a
// weak reference, an object the collector tracks, and that allocation would
// run the young collection the lists just made are due inside the baseline's
// time, where Quillmere's side leaves it to whatever allocates next.
void MainSlot::Store(PyObject* made) {
    if (!made || PyDict_SetItemString(globals_, name_.c_str(), made) < 0) {
        PyErr_Print();
        std::exit(1);
    }
    Py_DECREF(made);
}

void MainSlot::Clear() {
    const Gil gil;
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    // An absent name raises KeyError, dropped here so that clearing an empty slot is harmless.
    if (PyDict_DelItemString(globals, name_.c_str()) < 0) PyErr_Clear();
}

void CollectYoung() {
    const Gil gil;
    static PyObject* const collect = [] {
        PyObject* gc = PyImport_ImportModule("gc");
        return gc ? PyObject_GetAttrString(gc, "collect") : nullptr;
    }();
    PyObject* done = collect ? PyObject_CallFunction(collect, "i", 0) : nullptr;
    if (!done) {
        PyErr_Print();
        std::exit(1);
    }
    Py_DECREF(done);
}

void CollectAll() {
    const Gil gil;
    PyGC_Collect();
}

}  // namespace bench
