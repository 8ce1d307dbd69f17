// The default member (DISPID_VALUE) of every host object: obj(k) and obj[k]
// read it, obj[k] = v writes it.
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "automation/names.h"
#include "errors/slot_guard.h"

namespace quillmere {

namespace {

DispatchObject* AsObject(PyObject* self) { return reinterpret_cast<DispatchObject*>(self); }

// Without type information to name its parameters, keywords are asked of the
// object under the default member's usual name.
MemberSignature& DefaultSignature(PyObject* self) {
    if (const TypeMembers* members = FindTypeMembers(Py_TYPE(self)); members && members->defaultMember)
        return *members->defaultMember;
    static MemberSignature& unnamed = [] () -> MemberSignature& {
        auto* made = new MemberSignature;  // never freed, like the types
        NameSignature(*made, "Value");
        return *made;
    }();
    return unnamed;
}

}  // namespace

PyObject* DefaultMemberRead(PyObject* self, PyObject* key) {
    if (!OnOwnerThread(AsObject(self)->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        // A slice is one argument like any other key.
        const PyObjectRef args(Check(PyTuple_CheckExact(key) ? Py_NewRef(key) : PyTuple_Pack(1, key)));
        return CallMember(AsObject(self)->dispatch, DISPID_VALUE, kCallOrRead, DefaultSignature(self), args.get(),
                          nullptr);
    });
}

PyObject* DefaultMemberCall(PyObject* self, PyObject* args, PyObject* keywords) {
    if (!OnOwnerThread(AsObject(self)->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        return CallMember(AsObject(self)->dispatch, DISPID_VALUE, kCallOrRead, DefaultSignature(self), args,
                          keywords);
    });
}

int DefaultMemberAssign(PyObject* self, PyObject* key, PyObject* value) {
    if (!OnOwnerThread(AsObject(self)->owner, kHostObject)) return -1;
    return GuardSlot(-1, [&] {
        return PutMember(AsObject(self)->dispatch, DISPID_VALUE, DISPID_UNKNOWN, KeyArguments(key, false), value);
    });
}

}  // namespace quillmere
