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

// The DispatchObject that `object` is (or an instance of a Python subclass of
// a built type); null for anything else.
DispatchObject* AsDispatchObject(PyObject* object);

}  // namespace quillmere
