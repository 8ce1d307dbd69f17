#include "automation/names.h"

#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/interpreter_version.h"
#include "errors/slot_guard.h"
#include "errors/text.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

// Never destroyed: the types outlive every object of theirs.
std::unordered_map<PyTypeObject*, TypeMembers*>& typeMembers = *new std::unordered_map<PyTypeObject*, TypeMembers*>;

// The name as the type information spells it, for a name given in another
// case; null when the type has no such member. `hidden` tells whether it is
// one the type keeps from macro code.
PyObject* Spelling(PyObject* self, PyObject* name, bool& hidden) {
    hidden = false;
    const TypeMembers* members = FindTypeMembers(Py_TYPE(self));
    if (!members || !PyUnicode_Check(name)) return nullptr;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (!text) {
        PyErr_Clear();
        return nullptr;
    }
    const std::string folded = FoldedName(std::string_view(text, static_cast<size_t>(size)));
    const auto found = members->spelled.find(folded);
    if (found != members->spelled.end()) return found->second.get();
    hidden = members->hidden.count(folded) != 0;
    return nullptr;
}

}  // namespace

std::string FoldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

void RegisterTypeMembers(PyTypeObject* type, TypeMembers* members) { typeMembers[type] = members; }

const TypeMembers* FindTypeMembers(PyTypeObject* type) {
    for (; type; type = type->tp_base) {
        const auto found = typeMembers.find(type);
        if (found != typeMembers.end()) return found->second;
    }
    return nullptr;
}

DISPID IdOfName(IDispatch* dispatch, PyObject* name) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (!text) throw PythonException();
    BstrHolder wide(ToBstr(std::string_view(text, static_cast<size_t>(size))));
    LPOLESTR names[1] = {wide.get()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr;
    {
        const LockGivenUp unlocked;
        hr = foreign::GetIDsOfNames(dispatch, IID_NULL, names, 1, 0, &id);
    }
    return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

void SetNoAttribute(PyObject* self, PyObject* name) {
    PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", Py_TYPE(self)->tp_name, name);
}

PyObject* HostGetAttr(PyObject* self, PyObject* name) {
    // The type information's spelling, found as every attribute is.
    if (PyObject* found = GenericAttributeOrNull(self, name)) return found;
    if (PyErr_Occurred()) return nullptr;
    bool hidden = false;
    if (PyObject* spelled = Spelling(self, name, hidden)) return PyObject_GenericGetAttr(self, spelled);
    // A member the object has beyond its type information.
    DispatchObject* object = AsDispatchObject(self);
    if (hidden || !object || !object->dispatch || !PyUnicode_Check(name)) {
        SetNoAttribute(self, name);
        return nullptr;
    }
    if (!OnOwnerThread(object->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        const DISPID id = IdOfName(object->dispatch, name);
        if (id == DISPID_UNKNOWN) {
            SetNoAttribute(self, name);
            return nullptr;
        }
        PyObjectRef member(Check(NewLateMember(Py_TYPE(self), name, id)));
        return ReadLateMember(reinterpret_cast<DispatchProperty*>(member.get()), object->dispatch, object->owner);
    });
}

int HostSetAttr(PyObject* self, PyObject* name, PyObject* value) {
    if (!PyUnicode_Check(name) || TypeEntry(Py_TYPE(self), name)) return PyObject_GenericSetAttr(self, name, value);
    bool hidden = false;
    if (PyObject* spelled = Spelling(self, name, hidden)) return PyObject_GenericSetAttr(self, spelled, value);
    DispatchObject* object = AsDispatchObject(self);
    if (hidden || !object || !object->dispatch) return PyObject_GenericSetAttr(self, name, value);
    if (!OnOwnerThread(object->owner, kHostObject)) return -1;
    return GuardSlot(-1, [&] {
        const DISPID id = IdOfName(object->dispatch, name);
        if (id == DISPID_UNKNOWN) {
            SetNoAttribute(self, name);
            return -1;
        }
        return PutMember(object->dispatch, id, id, {}, value);
    });
}

}  // namespace quillmere
