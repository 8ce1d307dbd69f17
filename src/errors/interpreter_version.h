// Every place the library reaches past the interpreter's documented API, and
// every place where what a call means depends on the interpreter's version,
// is one of the functions below; nothing else in the library asks which
// version it is built against. Each says the versions it has been checked
// against (3.10 to 3.13, the default build, not the free-threaded one).
#pragma once

#include "errors/pyref.h"

#if defined(Py_GIL_DISABLED)
#error "The library needs the interpreter lock: build it against the default interpreter, not the free-threaded one."
#endif

#include <cstdint>

namespace quillmere {

// A number that changes with every change to the dictionary and is never
// given to another dictionary's state (PEP 509). 3.10 to 3.13: the dict's
// version tag, whose low bits from 3.12 on also hold the watchers of the
// dictionary; a watcher added changes it too, which only makes a remembered
// lookup be made again. 3.12 deprecates the field for extensions; it is read
// here and nowhere else.
inline uint64_t DictVersion(PyObject* dict) noexcept {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// The item pointers of an exact list, valid until code runs that may resize
// it. 3.10 to 3.13: the public layout PyList_GET_ITEM reads.
inline PyObject** ListItems(PyObject* list) noexcept { return reinterpret_cast<PyListObject*>(list)->ob_item; }

// Makes a new list of `count` items that takes over `items`, an array from
// PyMem_Malloc holding one reference of each: the same list as PyList_New and
// filling it give, tracked by the collector. Null with a Python error when the
// list cannot be made; `items` is then still the caller's. 3.10 to 3.13: the
// list frees its item array with PyMem_Free and grows it from `allocated`.
inline PyObject* ListAdoptingItems(PyObject** items, Py_ssize_t count) noexcept {
    auto* list = PyObject_GC_New(PyListObject, &PyList_Type);
    if (!list) return nullptr;
    list->ob_item = items;
    Py_SET_SIZE(list, count);
    list->allocated = count;
    PyObject_GC_Track(list);
    return reinterpret_cast<PyObject*>(list);
}

// An attribute found the generic way (the type's descriptors, then the
// instance's dictionary) as a new reference; null with no error set when
// there is none, and with the error set for any other failure: a host
// object's own names are looked for only after this, and an AttributeError
// made and cleared on every such access would cost more than the access.
// 3.10 to 3.13: the generic lookup with its suppress flag.
inline PyObject* GenericAttributeOrNull(PyObject* object, PyObject* name) noexcept {
    return _PyObject_GenericGetAttrWithDict(object, name, nullptr, 1);
}

// The entry for `name` in the type or its bases, borrowed, without calling
// a descriptor; null with no error set when there is none. 3.10 to 3.13:
// the type's lookup through its method cache (3.14 adds a public form that
// returns a new reference).
inline PyObject* TypeEntry(PyTypeObject* type, PyObject* name) noexcept { return _PyType_Lookup(type, name); }

// Whether the calling thread holds the interpreter lock is decided from this
// state: it does exactly when the state returned is one of its own. 3.10 and
// 3.11: the state holding the lock, whichever thread's it is; 3.12 and 3.13:
// the calling thread's state while it holds the lock (the public
// PyThreadState_GetUnchecked from 3.13). Never read through: another thread's
// state may be freed by that thread at any moment.
inline PyThreadState* LockHolderOrOwnState() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

// The state of the thread that holds the interpreter lock, whichever thread
// it is, or null. Only where no other thread can change a thread state: at
// the process's end on Windows, with every other thread gone. 3.10 and 3.11:
// the process-wide holder; 3.12 and 3.13 keep it per thread, and each state
// says whether it is the one that holds the lock (3.12's "active" is set and
// cleared just inside the lock's taking and giving up; 3.13 has its own
// flag).
inline PyThreadState* InterpreterLockHolderOfAnyThread() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    for (PyInterpreterState* interpreter = PyInterpreterState_Head(); interpreter;
         interpreter = PyInterpreterState_Next(interpreter))
        for (PyThreadState* state = PyInterpreterState_ThreadHead(interpreter); state; state = PyThreadState_Next(state))
#if PY_VERSION_HEX >= 0x030D0000
            if (state->_status.holds_gil) return state;
#else
            if (state->_status.active) return state;
#endif
    return nullptr;
#else
    return _PyThreadState_UncheckedGet();
#endif
}

}  // namespace quillmere
