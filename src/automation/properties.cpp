// Properties: reading and assigning them by attribute, and by call or
// subscript when they take arguments.
#include "automation/com_error.h"
#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "errors/slot_guard.h"
#include "errors/static_type.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

// What obj.Name gives for a property with parameters: it keeps the property and the pointer until
// a subscript supplies the arguments. Both are counted, so it can outlive obj.
struct BoundDispatchProperty {
    PyObject_HEAD
    DispatchProperty* property;  // counted
    IDispatch* dispatch;         // counted
    HostThread owner;
};

PyTypeObject dispatchPropertyType;
bool dispatchPropertyTypeReady = false;
PyTypeObject boundDispatchPropertyType;
bool boundDispatchPropertyTypeReady = false;
// Static because the type keeps a pointer to this table, not a copy.
PyMappingMethods boundDispatchPropertyMapping;

DispatchProperty* AsProperty(PyObject* self) { return reinterpret_cast<DispatchProperty*>(self); }
BoundDispatchProperty* AsBound(PyObject* self) { return reinterpret_cast<BoundDispatchProperty*>(self); }

// The id a read goes to: a put-only property is read as itself, and the
// object says what it thinks of that.
DISPID ReadId(const DispatchProperty* property) {
    return property->getId != DISPID_UNKNOWN ? property->getId : property->putId;
}
DISPID PutId(const DispatchProperty* property) {
    if (property->putId != DISPID_UNKNOWN || property->putRefId != DISPID_UNKNOWN) return property->putId;
    return property->getId;
}

PyObject* PropertyGet(PyObject* self, PyObject* instance, PyObject*) {
    DispatchObject* object = instance ? AsDispatchObject(instance) : nullptr;
    // Read from the type (or from something that is no automation object):
    // the descriptor itself.
    if (!object || !object->dispatch) return Py_NewRef(self);
    if (!OnOwnerThread(object->owner, kHostObject)) return nullptr;
    IDispatch* dispatch = object->dispatch;
    DispatchProperty* property = AsProperty(self);
    if (!property->hasParameters) return ReadWithoutArguments(dispatch, ReadId(property));
    // The arguments come later, by call or subscript.
    return BindProperty(property, dispatch, object->owner);
}

// obj.Name = value, or del obj.Name (which assigns Empty).
int PropertySet(PyObject* self, PyObject* instance, PyObject* value) {
    DispatchObject* object = AsDispatchObject(instance);
    if (!object || !object->dispatch) {
        PyErr_SetString(PyExc_TypeError, "An IDispatch property can only be assigned on an IDispatch object.");
        return -1;
    }
    if (!OnOwnerThread(object->owner, kHostObject)) return -1;
    const DispatchProperty* property = AsProperty(self);
    return GuardSlot(-1, [&] { return PutMember(object->dispatch, PutId(property), property->putRefId, {}, value); });
}

void PropertyDealloc(PyObject* self) {
    DispatchProperty* property = AsProperty(self);
    // Only a late member's signature is its own; the others live as long as
    // their type, which is forever.
    if (property->late != LateKind::kTyped) delete property->signature;
    Py_XDECREF(property->name);
    Py_XDECREF(reinterpret_cast<PyObject*>(property->owner));
    Py_TYPE(self)->tp_free(self);
}

// The arguments a key stands for, as a tuple: bp[:] reads with none.
PyObjectRef KeyTuple(PyObject* key) {
    if (PyTuple_CheckExact(key)) return PyObjectRef(Py_NewRef(key));
    if (PySlice_Check(key)) return PyObjectRef(Check(PyTuple_New(0)));
    return PyObjectRef(Check(PyTuple_Pack(1, key)));
}

// bp(a, b, k=v): the get with these arguments.
PyObject* BoundPropertyCall(PyObject* self, PyObject* args, PyObject* keywords) {
    BoundDispatchProperty* bound = AsBound(self);
    if (!OnOwnerThread(bound->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&] {
        return CallMember(bound->dispatch, ReadId(bound->property), kCallOrRead, *bound->property->signature, args,
                          keywords);
    });
}

// bp[key]: the get with the key's items as arguments; bp[:] with none.
PyObject* BoundPropertyRead(PyObject* self, PyObject* key) {
    BoundDispatchProperty* bound = AsBound(self);
    if (!OnOwnerThread(bound->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&] {
        const PyObjectRef args = KeyTuple(key);
        return CallMember(bound->dispatch, ReadId(bound->property), kCallOrRead, *bound->property->signature,
                          args.get(), nullptr);
    });
}

// bp[key] = value: the indices, then the value as the named put argument.
int BoundPropertyAssign(PyObject* self, PyObject* key, PyObject* value) {
    BoundDispatchProperty* bound = AsBound(self);
    if (!OnOwnerThread(bound->owner, kHostObject)) return -1;
    return GuardSlot(-1, [&] {
        return PutMember(bound->dispatch, PutId(bound->property), bound->property->putRefId,
                         KeyArguments(key, false), value);
    });
}

// The owner goes with the pointer because the last Python reference may be dropped on another
// thread. self is read up to the DECREF, so it is freed last.
void BoundPropertyDealloc(PyObject* self) {
    ReleaseHostObject(AsBound(self)->dispatch, AsBound(self)->owner);
    Py_DECREF(AsBound(self)->property);
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

PyObject* BindProperty(DispatchProperty* member, IDispatch* dispatch, HostThread owner) {
    BoundDispatchProperty* bound = PyObject_New(BoundDispatchProperty, GetBoundDispatchPropertyType());
    if (!bound) return nullptr;
    bound->property = reinterpret_cast<DispatchProperty*>(Py_NewRef(reinterpret_cast<PyObject*>(member)));
    bound->dispatch = dispatch;
    bound->owner = owner;
    foreign::AddRef(dispatch);
    return reinterpret_cast<PyObject*>(bound);
}

PyObject* ReadLateMember(DispatchProperty* member, IDispatch* dispatch, HostThread owner) {
    if (member->late == LateKind::kCallable) return BindProperty(member, dispatch, owner);
    HRESULT refused = S_OK;
    if (PyObject* value = ReadWithoutArguments(dispatch, member->getId, DISPATCH_PROPERTYGET, &refused)) return value;
    if (refused == S_OK) return nullptr;
    // What objects answer for a method, or for a property that wants
    // arguments: the member is to be called.
    member->late = LateKind::kCallable;
    return BindProperty(member, dispatch, owner);
}

PyTypeObject* GetDispatchPropertyType() {
    if (dispatchPropertyTypeReady) return &dispatchPropertyType;
    InitStaticType(dispatchPropertyType, "IDispatch property", sizeof(DispatchProperty));
    dispatchPropertyType.tp_descr_get = PropertyGet;
    dispatchPropertyType.tp_descr_set = PropertySet;
    dispatchPropertyType.tp_dealloc = PropertyDealloc;
    return ReadyStaticType(dispatchPropertyType, dispatchPropertyTypeReady);
}

PyTypeObject* GetBoundDispatchPropertyType() {
    if (boundDispatchPropertyTypeReady) return &boundDispatchPropertyType;
    InitStaticType(boundDispatchPropertyType, "Bound IDispatch property", sizeof(BoundDispatchProperty));
    boundDispatchPropertyType.tp_dealloc = BoundPropertyDealloc;
    boundDispatchPropertyType.tp_call = BoundPropertyCall;
    boundDispatchPropertyMapping = {nullptr, BoundPropertyRead, BoundPropertyAssign};
    boundDispatchPropertyType.tp_as_mapping = &boundDispatchPropertyMapping;
    return ReadyStaticType(boundDispatchPropertyType, boundDispatchPropertyTypeReady);
}

PyObject* NewDispatchProperty(PyTypeObject* owner, const char* name) {
    PyObjectRef text(PyUnicode_FromString(name));
    if (!text) return nullptr;
    DispatchProperty* property = PyObject_New(DispatchProperty, GetDispatchPropertyType());
    if (!property) return nullptr;
    property->owner = reinterpret_cast<PyTypeObject*>(Py_NewRef(reinterpret_cast<PyObject*>(owner)));
    property->name = text.release();
    property->getId = property->putId = property->putRefId = DISPID_UNKNOWN;
    property->hasParameters = false;
    property->late = LateKind::kTyped;
    property->signature = nullptr;
    return reinterpret_cast<PyObject*>(property);
}

PyObject* NewLateMember(PyTypeObject* owner, PyObject* name, DISPID id) {
    const char* text = PyUnicode_AsUTF8(name);
    if (!text) return nullptr;
    PyObject* made = NewDispatchProperty(owner, text);
    if (!made) return nullptr;
    DispatchProperty* member = AsProperty(made);
    member->getId = member->putId = member->putRefId = id;
    member->late = LateKind::kUntried;
    try {
        member->signature = new MemberSignature;
        NameSignature(*member->signature, text);
    } catch (...) {
        Py_DECREF(made);
        PyErr_NoMemory();
        return nullptr;
    }
    return made;
}

}  // namespace quillmere
