// Properties: reading and assigning them by attribute, and by subscript when
// their get function takes arguments.
#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "errors/slot_guard.h"
#include "errors/static_type.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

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
PyMappingMethods boundDispatchPropertyMapping;

DispatchProperty* AsProperty(PyObject* self) { return reinterpret_cast<DispatchProperty*>(self); }
BoundDispatchProperty* AsBound(PyObject* self) { return reinterpret_cast<BoundDispatchProperty*>(self); }

PyObject* Read(IDispatch* dispatch, DISPID member, const std::vector<PyObject*>& arguments) {
    if (arguments.empty()) return ReadWithoutArguments(dispatch, member);
    Invocation call(arguments.size());
    call.SetInOrder(arguments.size() - 1, arguments);
    if (const HRESULT hr = call.Invoke(dispatch, member, DISPATCH_PROPERTYGET); FAILED(hr)) {
        SetComError(hr);
        return nullptr;
    }
    return call.Result();
}

PyObject* PropertyGet(PyObject* self, PyObject* instance, PyObject*) {
    DispatchObject* object = instance ? AsDispatchObject(instance) : nullptr;
    // Read from the type (or from something that is no automation object):
    // the descriptor itself.
    if (!object || !object->dispatch) return Py_NewRef(self);
    if (!OnOwnerThread(object->owner, kHostObject)) return nullptr;
    IDispatch* dispatch = object->dispatch;
    const DispatchProperty* property = AsProperty(self);
    if (!property->hasParameters) return ReadWithoutArguments(dispatch, property->getId);
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        // The arguments come later, by subscript.
        BoundDispatchProperty* bound = PyObject_New(BoundDispatchProperty, GetBoundDispatchPropertyType());
        if (!bound) return nullptr;
        bound->property = reinterpret_cast<DispatchProperty*>(Py_NewRef(self));
        bound->dispatch = dispatch;
        bound->owner = object->owner;
        foreign::AddRef(dispatch);
        return reinterpret_cast<PyObject*>(bound);
    });
}

// obj.Name = value, or del obj.Name (which assigns Empty).
int PropertySet(PyObject* self, PyObject* instance, PyObject* value) {
    DispatchObject* object = AsDispatchObject(instance);
    if (!object || !object->dispatch) {
        PyErr_SetString(PyExc_TypeError, "An IDispatch property can only be assigned on an IDispatch object.");
        return -1;
    }
    if (!OnOwnerThread(object->owner, kHostObject)) return -1;
    IDispatch* dispatch = object->dispatch;
    return GuardSlot(-1, [&] {
        Invocation call(1);
        call.SetArgument(0, value);
        if (const HRESULT hr = call.Invoke(dispatch, AsProperty(self)->putId, DISPATCH_PROPERTYPUT, true);
            FAILED(hr)) {
            SetComError(hr);
            return -1;
        }
        return 0;
    });
}

Py_ssize_t BoundPropertyLength(PyObject*) { return 0; }

// bp[key]: the get function with the key's items as arguments; bp[:] with none.
PyObject* BoundPropertyRead(PyObject* self, PyObject* key) {
    if (!OnOwnerThread(AsBound(self)->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&] {
        return Read(AsBound(self)->dispatch, AsBound(self)->property->getId, KeyArguments(key, true));
    });
}

// bp[key] = value: the value first, then the indices, and no named argument.
int BoundPropertyAssign(PyObject* self, PyObject* key, PyObject* value) {
    if (!OnOwnerThread(AsBound(self)->owner, kHostObject)) return -1;
    return GuardSlot(-1, [&] {
        const std::vector<PyObject*> indices = KeyArguments(key, false);
        const size_t count = indices.size() + 1;
        Invocation call(count);
        call.SetArgument(count - 1, value);
        call.SetInOrder(count - 2, indices);
        if (const HRESULT hr = call.Invoke(AsBound(self)->dispatch, AsBound(self)->property->putId,
                                           DISPATCH_PROPERTYPUT);
            FAILED(hr)) {
            SetComError(hr);
            return -1;
        }
        return 0;
    });
}

void BoundPropertyDealloc(PyObject* self) {
    ReleaseHostObject(AsBound(self)->dispatch, AsBound(self)->owner);
    Py_DECREF(AsBound(self)->property);
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

PyTypeObject* GetDispatchPropertyType() {
    if (dispatchPropertyTypeReady) return &dispatchPropertyType;
    InitStaticType(dispatchPropertyType, "IDispatch property", sizeof(DispatchProperty));
    dispatchPropertyType.tp_descr_get = PropertyGet;
    dispatchPropertyType.tp_descr_set = PropertySet;
    return ReadyStaticType(dispatchPropertyType, dispatchPropertyTypeReady);
}

PyTypeObject* GetBoundDispatchPropertyType() {
    if (boundDispatchPropertyTypeReady) return &boundDispatchPropertyType;
    InitStaticType(boundDispatchPropertyType, "Bound IDispatch property", sizeof(BoundDispatchProperty));
    boundDispatchPropertyType.tp_dealloc = BoundPropertyDealloc;
    boundDispatchPropertyMapping = {BoundPropertyLength, BoundPropertyRead, BoundPropertyAssign};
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
    return reinterpret_cast<PyObject*>(property);
}

}  // namespace quillmere
