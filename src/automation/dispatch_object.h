// Host automation objects in Python: a DispatchObject holds one IDispatch, and
// its Python type is built from the object's type information, once per
// interface.
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

struct DispatchObject {
    PyObject_HEAD
    IDispatch* dispatch;
};

// A new DispatchObject for `dispatch` (borrowed; the object takes its own
// reference). Raises the library's exceptions when the type cannot be built;
// null with the Python error pending when the instance cannot be allocated.
PyObject* DispatchToPython(IDispatch* dispatch);

// The COM object of a DispatchObject (or of an instance of a Python subclass
// of a built type); null for anything else.
IDispatch* DispatchOf(PyObject* object);

// Builds and readies the Python type of the interface that `info` describes.
PyTypeObject* BuildDispatchType(ITypeInfo* info, const TYPEATTR* attributes);

}  // namespace quillmere
