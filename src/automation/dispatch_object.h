// Host automation objects in Python: a DispatchObject holds one IDispatch, and
// its Python type is built from the object's type information, once per
// interface.
#pragma once

#include "automation/host_thread.h"
#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

struct DispatchObject {
    PyObject_HEAD
    IDispatch* dispatch;
    HostThread owner;
};

// A new DispatchObject for `dispatch` (borrowed; the object takes its own
// reference), owned by the calling thread. Raises the library's exceptions
// when the type cannot be built; null with the Python error pending when the
// instance cannot be allocated.
PyObject* DispatchToPython(IDispatch* dispatch);

// An object that offers no type information, every name asked of the object
// itself: like DispatchToPython.
PyObject* LateBoundToPython(IDispatch* dispatch);
bool IsLateBoundType(PyTypeObject* type);

// The default member's slots, shared by every kind of host object.
PyObject* DefaultMemberRead(PyObject* self, PyObject* key);
int DefaultMemberAssign(PyObject* self, PyObject* key, PyObject* value);
PyObject* DefaultMemberCall(PyObject* self, PyObject* args, PyObject* keywords);

// The DispatchObject that `object` is (or an instance of a Python subclass of
// a built type); null for anything else.
DispatchObject* AsDispatchObject(PyObject* object);

}  // namespace quillmere
