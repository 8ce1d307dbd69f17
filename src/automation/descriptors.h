// The descriptors that a built type's members are made of: "IDispatch
// property" and "Unbound IDispatch method", and what reading them from an
// object gives: "Bound IDispatch property" and "Bound IDispatch method".
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

struct DispatchProperty {
    PyObject_HEAD
    PyTypeObject* owner;  // counted
    PyObject* name;       // a str
    DISPID getId;
    DISPID putId;
    DISPID putRefId;  // recorded only: assignments go through putId
    bool hasParameters;
};

struct UnboundDispatchMethod {
    PyObject_HEAD
    PyTypeObject* owner;  // not counted: the type outlives its members
    DISPID memberId;
};

PyTypeObject* GetDispatchPropertyType();
PyTypeObject* GetUnboundDispatchMethodType();
PyTypeObject* GetBoundDispatchPropertyType();
PyTypeObject* GetBoundDispatchMethodType();

// New descriptors; null with the Python error pending when allocation fails.
PyObject* NewDispatchProperty(PyTypeObject* owner, const char* name);
PyObject* NewUnboundDispatchMethod(PyTypeObject* owner, DISPID memberId);

}  // namespace quillmere
