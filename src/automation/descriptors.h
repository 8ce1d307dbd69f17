// The descriptors that a built type's members are made of: "IDispatch
// property" and "Unbound IDispatch method", and what reading them from an
// object gives: "Bound IDispatch property" and "Bound IDispatch method".
#pragma once

#include "automation/host_thread.h"
#include "automation/members.h"
#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// What a member known only by name has turned out to be.
enum class LateKind : unsigned char {
    kTyped,     // described by type information
    kUntried,   // read as a property until the object says otherwise
    kCallable,  // the object refused a read without arguments: a method
};

struct DispatchProperty {
    PyObject_HEAD
    PyTypeObject* owner;  // counted
    PyObject* name;       // a str
    DISPID getId;
    DISPID putId;
    DISPID putRefId;
    // Read through a bound property, by call or subscript, even when every
    // parameter is optional.
    bool hasParameters;
    LateKind late;
    // The get's (or, for a put-only property, the put's); never null once
    // built. Owned only by a property of a late-bound member.
    MemberSignature* signature;
};

struct UnboundDispatchMethod {
    PyObject_HEAD
    PyTypeObject* owner;  // not counted: the type outlives its members
    DISPID memberId;
    MemberSignature* signature;  // never null once built; never freed
};

PyTypeObject* GetDispatchPropertyType();
PyTypeObject* GetUnboundDispatchMethodType();
PyTypeObject* GetBoundDispatchPropertyType();
PyTypeObject* GetBoundDispatchMethodType();

// New descriptors; null with the Python error pending when allocation fails.
PyObject* NewDispatchProperty(PyTypeObject* owner, const char* name);
PyObject* NewUnboundDispatchMethod(PyTypeObject* owner, DISPID memberId, MemberSignature* signature);

// A member that type information does not describe, known by its id from the
// object's GetIDsOfNames: a property that owns its signature. Null with the
// Python error pending.
PyObject* NewLateMember(PyTypeObject* owner, PyObject* name, DISPID id);

// A bound property of `member` on the object: callable and subscriptable,
// reading and writing the member with arguments. Null with the error pending.
PyObject* BindProperty(DispatchProperty* member, IDispatch* dispatch, HostThread owner);

// Reads a late-bound member: its value, or (when the object says it is no
// property) a bound member to call. Null with the error pending.
PyObject* ReadLateMember(DispatchProperty* member, IDispatch* dispatch, HostThread owner);

}  // namespace quillmere
