// Host objects' identity: two Python objects for one host object are equal and
// hash alike. COM's identity is the pointer that a query for IUnknown gives,
// whatever interface each was handed in as.
#include "automation/com_error.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "automation/object_slots.h"
#include "errors/interpreter_lock.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

// The object's IUnknown; null with the Python error set. The pointer is only
// compared, never called: the query's reference is given back at once.
IUnknown* Identity(DispatchObject* object) {
    if (!OnOwnerThread(object->owner, kHostObject)) return nullptr;
    IUnknown* unknown = nullptr;
    HRESULT hr;
    {
        const LockGivenUp unlocked;
        hr = foreign::QueryInterface(object->dispatch, IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (SUCCEEDED(hr) && unknown) foreign::Release(unknown);
    }
    if (FAILED(hr) || !unknown) {
        SetComError(FAILED(hr) ? hr : E_POINTER);
        return nullptr;
    }
    return unknown;
}

PyObject* DispatchObjectCompare(PyObject* self, PyObject* other, int op) {
    DispatchObject* left = AsDispatchObject(self);
    DispatchObject* right = AsDispatchObject(other);
    if ((op != Py_EQ && op != Py_NE) || !left || !right) Py_RETURN_NOTIMPLEMENTED;
    bool same = left->dispatch == right->dispatch;
    if (!same) {
        IUnknown* leftIdentity = Identity(left);
        if (!leftIdentity) return nullptr;
        IUnknown* rightIdentity = Identity(right);
        if (!rightIdentity) return nullptr;
        same = leftIdentity == rightIdentity;
    }
    return PyBool_FromLong(same == (op == Py_EQ));
}

Py_hash_t DispatchObjectHash(PyObject* self) {
    IUnknown* identity = Identity(reinterpret_cast<DispatchObject*>(self));
    return identity ? _Py_HashPointer(identity) : -1;
}

PyObject* DispatchObjectRepr(PyObject* self) { return PyUnicode_FromFormat("<%s object>", Py_TYPE(self)->tp_name); }

}  // namespace

void SetIdentitySlots(PyTypeObject& type) {
    type.tp_repr = DispatchObjectRepr;
    type.tp_hash = DispatchObjectHash;
    type.tp_richcompare = DispatchObjectCompare;
}

}  // namespace quillmere
