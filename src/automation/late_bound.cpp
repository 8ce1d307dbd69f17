// Host objects without type information: every name is asked of the object
// (GetIDsOfNames, once per name and object), a read is a property get, and a
// member the object will not read without arguments is one to call.
#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "automation/names.h"
#include "automation/object_slots.h"
#include "errors/interpreter_version.h"
#include "errors/slot_guard.h"
#include "errors/static_type.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

struct LateBoundObject {
    DispatchObject base;
    PyObject* members;  // name (as given) to its late member; null until the first
};

PyTypeObject lateBoundType;
bool lateBoundTypeReady = false;
PyMappingMethods lateBoundMapping;
PyNumberMethods lateBoundNumber;

LateBoundObject* AsLate(PyObject* self) { return reinterpret_cast<LateBoundObject*>(self); }

void LateBoundDealloc(PyObject* self) {
    Py_CLEAR(AsLate(self)->members);
    ReleaseHostObject(AsLate(self)->base.dispatch, AsLate(self)->base.owner);
    Py_TYPE(self)->tp_free(self);
}

// The member of that name, from the object's cache or asked of the object;
// null with AttributeError set for a name it does not know.
DispatchProperty* MemberNamed(PyObject* self, PyObject* name) {
    LateBoundObject* object = AsLate(self);
    if (object->members) {
        if (PyObject* known = PyDict_GetItemWithError(object->members, name))
            return reinterpret_cast<DispatchProperty*>(known);
        if (PyErr_Occurred()) throw PythonException();
    } else {
        object->members = Check(PyDict_New());
    }
    const DISPID id = IdOfName(object->base.dispatch, name);
    if (id == DISPID_UNKNOWN) {
        SetNoAttribute(self, name);
        return nullptr;
    }
    PyObjectRef member(Check(NewLateMember(Py_TYPE(self), name, id)));
    Check(PyDict_SetItem(object->members, name, member.get()));
    return reinterpret_cast<DispatchProperty*>(member.get());
}

PyObject* LateGetAttr(PyObject* self, PyObject* name) {
    if (PyObject* found = GenericAttributeOrNull(self, name)) return found;
    if (PyErr_Occurred()) return nullptr;
    DispatchObject& object = AsLate(self)->base;
    if (!PyUnicode_Check(name) || !object.dispatch) {
        SetNoAttribute(self, name);
        return nullptr;
    }
    if (!OnOwnerThread(object.owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        DispatchProperty* member = MemberNamed(self, name);
        return member ? ReadLateMember(member, object.dispatch, object.owner) : nullptr;
    });
}

int LateSetAttr(PyObject* self, PyObject* name, PyObject* value) {
    DispatchObject& object = AsLate(self)->base;
    if (!PyUnicode_Check(name) || TypeEntry(Py_TYPE(self), name) || !object.dispatch)
        return PyObject_GenericSetAttr(self, name, value);
    if (!OnOwnerThread(object.owner, kHostObject)) return -1;
    return GuardSlot(-1, [&] {
        DispatchProperty* member = MemberNamed(self, name);
        return member ? PutMember(object.dispatch, member->putId, member->putRefId, {}, value) : -1;
    });
}

PyObject* LateRepr(PyObject* self) {
    return PyUnicode_FromFormat("<late-bound IDispatch object at %p>", static_cast<void*>(AsLate(self)->base.dispatch));
}

PyTypeObject* GetLateBoundType() {
    if (lateBoundTypeReady) return &lateBoundType;
    InitStaticType(lateBoundType, "Late-bound IDispatch object", sizeof(LateBoundObject));
    lateBoundType.tp_dealloc = LateBoundDealloc;
    lateBoundType.tp_getattro = LateGetAttr;
    lateBoundType.tp_setattro = LateSetAttr;
    lateBoundType.tp_call = DefaultMemberCall;
    lateBoundMapping.mp_subscript = DefaultMemberRead;
    lateBoundMapping.mp_ass_subscript = DefaultMemberAssign;
    lateBoundType.tp_as_mapping = &lateBoundMapping;
    SetCollectionSlots(lateBoundType, lateBoundNumber, lateBoundMapping);
    SetIdentitySlots(lateBoundType);
    // Said plainly: there is no type information to name it by.
    lateBoundType.tp_repr = LateRepr;
    return ReadyStaticType(lateBoundType, lateBoundTypeReady);
}

}  // namespace

PyObject* LateBoundToPython(IDispatch* dispatch) {
    LateBoundObject* object = PyObject_New(LateBoundObject, GetLateBoundType());
    if (!object) return nullptr;
    object->base.dispatch = dispatch;
    object->base.owner = CallingThread();
    object->members = nullptr;
    foreign::AddRef(dispatch);
    return reinterpret_cast<PyObject*>(object);
}

bool IsLateBoundType(PyTypeObject* type) { return type == &lateBoundType && lateBoundTypeReady; }

}  // namespace quillmere
