// Methods: binding them to an object's COM pointer, and calling them.
#include <cstddef>

#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "errors/slot_guard.h"
#include "errors/static_type.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

struct BoundDispatchMethod {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    UnboundDispatchMethod* method;  // counted
    IDispatch* dispatch;            // counted; null when read from the type
    // Copied along with the pointer so that calls and the final release still know the thread once
    // the object is gone; 0 when there was no object.
    HostThread owner;
};

PyTypeObject unboundDispatchMethodType;
bool unboundDispatchMethodTypeReady = false;
PyTypeObject boundDispatchMethodType;
bool boundDispatchMethodTypeReady = false;

BoundDispatchMethod* AsBound(PyObject* self) { return reinterpret_cast<BoundDispatchMethod*>(self); }

PyObject* BoundMethodCall(PyObject* self, PyObject* const* args, size_t flags, PyObject* keywordNames);

// obj.Method: a new bound method on every read; no COM call is made.
PyObject* MethodBind(PyObject* self, PyObject* instance, PyObject*) {
    DispatchObject* object = instance ? AsDispatchObject(instance) : nullptr;
    if (object && object->dispatch && !OnOwnerThread(object->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundDispatchMethod* bound = PyObject_New(BoundDispatchMethod, GetBoundDispatchMethodType());
        if (!bound) return nullptr;
        bound->vectorcall = BoundMethodCall;
        bound->method = reinterpret_cast<UnboundDispatchMethod*>(Py_NewRef(self));
        bound->dispatch = object ? object->dispatch : nullptr;
        bound->owner = object ? object->owner : 0;
        if (bound->dispatch) foreign::AddRef(bound->dispatch);
        return reinterpret_cast<PyObject*>(bound);
    });
}

// bm(a, b, k=v): the positional arguments in their Python order, keywords
// as named arguments. A vector call: Python hands the arguments over as they
// are, without a tuple or a dictionary made for them.
PyObject* BoundMethodCall(PyObject* self, PyObject* const* args, size_t flags, PyObject* keywordNames) {
    BoundDispatchMethod* bound = AsBound(self);
    if (!bound->dispatch) {
        PyErr_SetString(PyExc_RuntimeError, "Cannot call unbound IDispatch method.");
        return nullptr;
    }
    if (!OnOwnerThread(bound->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        UnboundDispatchMethod* method = bound->method;
        return CallMember(bound->dispatch, method->memberId, kCallOrRead, *method->signature, args,
                          PyVectorcall_NARGS(flags), keywordNames);
    });
}

// The pointer is null here for a method read from the type. Freeing comes last because the lines
// before it read through self.
void BoundMethodDealloc(PyObject* self) {
    ReleaseHostObject(AsBound(self)->dispatch, AsBound(self)->owner);
    Py_DECREF(AsBound(self)->method);
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

PyTypeObject* GetUnboundDispatchMethodType() {
    if (unboundDispatchMethodTypeReady) return &unboundDispatchMethodType;
    InitStaticType(unboundDispatchMethodType, "Unbound IDispatch method", sizeof(UnboundDispatchMethod));
    unboundDispatchMethodType.tp_descr_get = MethodBind;
    return ReadyStaticType(unboundDispatchMethodType, unboundDispatchMethodTypeReady);
}

PyTypeObject* GetBoundDispatchMethodType() {
    if (boundDispatchMethodTypeReady) return &boundDispatchMethodType;
    InitStaticType(boundDispatchMethodType, "Bound IDispatch method", sizeof(BoundDispatchMethod));
    boundDispatchMethodType.tp_call = PyVectorcall_Call;
    boundDispatchMethodType.tp_vectorcall_offset = offsetof(BoundDispatchMethod, vectorcall);
    boundDispatchMethodType.tp_flags |= Py_TPFLAGS_HAVE_VECTORCALL;
    boundDispatchMethodType.tp_dealloc = BoundMethodDealloc;
    return ReadyStaticType(boundDispatchMethodType, boundDispatchMethodTypeReady);
}

PyObject* NewUnboundDispatchMethod(PyTypeObject* owner, DISPID memberId, MemberSignature* signature) {
    UnboundDispatchMethod* method = PyObject_New(UnboundDispatchMethod, GetUnboundDispatchMethodType());
    if (!method) return nullptr;
    method->owner = owner;
    method->memberId = memberId;
    method->signature = signature;
    return reinterpret_cast<PyObject*>(method);
}

}  // namespace quillmere
