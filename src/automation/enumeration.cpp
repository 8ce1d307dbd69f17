// Host objects as collections: iter(obj) reads the enumerator that the object's
// DISPID_NEWENUM member gives, many elements a call; len(obj) reads Count; a
// collection whose Count is 0 is false, and every other object true.
#include <algorithm>

#include "automation/com_error.h"
#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "automation/object_slots.h"
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/interpreter_lock.h"
#include "errors/interpreter_version.h"
#include "errors/slot_guard.h"
#include "errors/static_type.h"
#include "platform/foreign_calls.h"
#include "platform/oleauto.h"

namespace quillmere {

namespace {

// Elements asked for by each Next: enough that the call costs little beside
// the conversions, few enough that an iteration stopped early leaves little
// read for nothing.
constexpr ULONG kBatch = 64;

struct DispatchEnumerator {
    PyObject_HEAD
    IEnumVARIANT* enumerator;  // counted
    HostThread owner;
    ULONG next;     // the first element of `batch` not yet given out
    ULONG fetched;  // how many `batch` holds
    bool exhausted;
    bool reading;  // in Next, the lock given up
    // Whether an element given out still owns something in `batch` (a
    // converted text's BSTR): until then only those from `next` on need
    // clearing, and a batch of numbers read to its end none.
    bool givenOwning;
    VARIANT batch[kBatch];
};

PyTypeObject dispatchEnumeratorType;
bool dispatchEnumeratorTypeReady = false;

DispatchEnumerator* AsEnumerator(PyObject* self) { return reinterpret_cast<DispatchEnumerator*>(self); }
DispatchObject* AsObject(PyObject* self) { return reinterpret_cast<DispatchObject*>(self); }

bool HoldsObject(const VARIANT& value) {
    return !(value.vt & VT_BYREF) && (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN || (value.vt & VT_ARRAY));
}

// Gives back what the batch still owns: the elements not given out, and those
// given out that left something behind. Elements taken out to convert are
// empty by then.
void ClearBatch(DispatchEnumerator* self) {
    const ULONG first = self->givenOwning ? 0 : self->next;
    bool objects = false;
    for (ULONG k = first; k < self->fetched; ++k) objects = objects || HoldsObject(self->batch[k]);
    if (objects) {
        const LockGivenUp unlocked;
        for (ULONG k = first; k < self->fetched; ++k) VariantClear(&self->batch[k]);
    } else {
        for (ULONG k = first; k < self->fetched; ++k)
            if (!HoldsOnlyAValue(self->batch[k].vt)) VariantClear(&self->batch[k]);
    }
    self->next = self->fetched = 0;
    self->givenOwning = false;
}

// Reads the next batch; false at the end, or with the Python error set.
bool ReadBatch(DispatchEnumerator* self) {
    // The host, called back into meanwhile, may not reach the batch it is filling.
    if (self->reading) {
        PyErr_SetString(PyExc_ValueError, "The enumerator is already being read.");
        return false;
    }
    ClearBatch(self);
    if (self->exhausted) return false;
    // Empty, as servers that copy into them clear them first: what
    // VariantInit does, without a call into the system for every element
    // (under Wine those calls took a tenth of iterating numbers).
    for (VARIANT& element : self->batch) element.vt = VT_EMPTY;
    ULONG fetched = 0;
    HRESULT hr;
    self->reading = true;
    {
        const LockGivenUp unlocked;
        hr = foreign::Next(self->enumerator, kBatch, self->batch, &fetched);
    }
    self->reading = false;
    if (FAILED(hr)) {
        // Whatever it wrote is not trusted to be whole.
        self->exhausted = true;
        for (VARIANT& element : self->batch) VariantInit(&element);
        SetComError(hr);
        return false;
    }
    // S_FALSE: fewer than asked for, the last of them.
    self->exhausted = hr == S_FALSE || fetched == 0;
    self->fetched = std::min(fetched, kBatch);
    return self->fetched != 0;
}

PyObject* EnumeratorNext(PyObject* object) {
    DispatchEnumerator* self = AsEnumerator(object);
    // Only what calls the host is for its own thread alone: reading a batch,
    // converting an object.
    if (self->next == self->fetched && (!OnOwnerThread(self->owner, kHostObject) || !ReadBatch(self)))
        return nullptr;
    // What collections hold most converts where it lies: nothing in it calls
    // the host, and the batch gives it back with the rest.
    const VARIANT& slot = self->batch[self->next];
    switch (slot.vt) {
        case VT_R8:
            ++self->next;
            return PyFloat_FromDouble(slot.dblVal);
        case VT_I4:
            ++self->next;
            return PyLong_FromLong(slot.lVal);
        case VT_BSTR:
            ++self->next;
            self->givenOwning = true;
            return GuardSlot<PyObject*>(nullptr, [&] { return BstrToPython(slot.bstrVal); });
        default:
            break;
    }
    if (!OnOwnerThread(self->owner, kHostObject)) return nullptr;
    // Taken out of the batch before it converts: a conversion calls the host,
    // which may call back into Python and use this very enumerator.
    struct Taken {
        VARIANT value;
        ~Taken() {
            if (!HoldsObject(value)) {
                VariantClear(&value);
                return;
            }
            const LockGivenUp unlocked;
            VariantClear(&value);
        }
    } element{self->batch[self->next]};
    VariantInit(&self->batch[self->next++]);
    return GuardSlot<PyObject*>(nullptr, [&] { return VariantToPython(&element.value); });
}

void EnumeratorDealloc(PyObject* object) {
    DispatchEnumerator* self = AsEnumerator(object);
    if (self->owner == CallingThread()) {
        ClearBatch(self);
    } else {
        // Elsewhere its objects are given back as the owner's.
        for (ULONG k = 0; k < self->fetched; ++k) {
            VARIANT& element = self->batch[k];
            if (element.vt == VT_DISPATCH || element.vt == VT_UNKNOWN) {
                ReleaseHostObject(element.punkVal, self->owner);
                element.vt = VT_EMPTY;
            }
            VariantClear(&element);
        }
    }
    ReleaseHostObject(self->enumerator, self->owner);
    Py_TYPE(object)->tp_free(object);
}

// The new enumerator; null with TypeError for an object that gives none.
PyObject* NewEnumerator(DispatchObject* object) {
    VARIANT result{};
    EXCEPINFO exception{};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    UINT argumentError = 0;
    InterfacePtr<IEnumVARIANT> enumerator;
    HRESULT hr;
    {
        const LockGivenUp unlocked;
        hr = foreign::Invoke(object->dispatch, DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                             &none, &result, &exception, &argumentError);
        if (SUCCEEDED(hr) && (result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal &&
            FAILED(foreign::QueryInterface(result.punkVal, IID_IEnumVARIANT, enumerator.put_void())))
            enumerator.reset();
        VariantClear(&result);
        if (hr == DISP_E_EXCEPTION && exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    }
    if (FAILED(hr) && hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_UNKNOWNNAME) {
        SetComError(hr, exception);
        return nullptr;
    }
    for (BSTR text : {exception.bstrSource, exception.bstrDescription, exception.bstrHelpFile}) SysFreeString(text);
    if (FAILED(hr) || !enumerator) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not iterable", Py_TYPE(object)->tp_name);
        return nullptr;
    }
    DispatchEnumerator* iterator = PyObject_New(DispatchEnumerator, GetDispatchEnumeratorType());
    if (!iterator) return nullptr;
    iterator->enumerator = enumerator.release();
    iterator->owner = object->owner;
    iterator->next = iterator->fetched = 0;
    iterator->exhausted = iterator->reading = iterator->givenOwning = false;
    return reinterpret_cast<PyObject*>(iterator);
}

PyObject* DispatchObjectIter(PyObject* self) {
    DispatchObject* object = AsObject(self);
    if (!OnOwnerThread(object->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&] { return NewEnumerator(object); });
}

// The member that Count names: from the type information when the type has
// it, else from the object, which may add members at run time. DISPID_UNKNOWN
// for an object without one.
DISPID CountMember(DispatchObject* object) {
    static PyObject* const name = PyUnicode_InternFromString("Count");
    if (!name) return DISPID_UNKNOWN;
    PyObject* entry = TypeEntry(Py_TYPE(object), name);
    if (entry && Py_TYPE(entry) == GetDispatchPropertyType()) {
        // A Count that needs arguments, or cannot be read, is no length.
        const DispatchProperty* property = reinterpret_cast<DispatchProperty*>(entry);
        return property->hasParameters ? DISPID_UNKNOWN : property->getId;
    }
    if (entry && Py_TYPE(entry) == GetUnboundDispatchMethodType())
        return reinterpret_cast<UnboundDispatchMethod*>(entry)->memberId;
    if (entry) return DISPID_UNKNOWN;
    OLECHAR count[] = {'C', 'o', 'u', 'n', 't', 0};
    LPOLESTR names[] = {count};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr;
    {
        const LockGivenUp unlocked;
        hr = foreign::GetIDsOfNames(object->dispatch, IID_NULL, names, 1, 0, &id);
    }
    return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

// The object's Count; -1 with the Python error set.
Py_ssize_t ReadCount(DispatchObject* object, DISPID member) {
    Invocation call(0);
    if (const HRESULT hr = call.Invoke(object->dispatch, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        FAILED(hr)) {
        call.Fail(hr);
        return -1;
    }
    PyObjectRef value(Check(call.Result()));
    PyObjectRef number(Check(PyNumber_Index(value.get())));
    const Py_ssize_t count = PyNumber_AsSsize_t(number.get(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) throw PythonException();
    if (count < 0) {
        PyErr_SetString(PyExc_ValueError, "Count is negative.");
        return -1;
    }
    return count;
}

Py_ssize_t DispatchObjectLength(PyObject* self) {
    DispatchObject* object = AsObject(self);
    if (!OnOwnerThread(object->owner, kHostObject)) return -1;
    return GuardSlot<Py_ssize_t>(-1, [&]() -> Py_ssize_t {
        const DISPID member = CountMember(object);
        if (member == DISPID_UNKNOWN) {
            PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(self)->tp_name);
            return -1;
        }
        return ReadCount(object, member);
    });
}

int DispatchObjectBool(PyObject* self) {
    DispatchObject* object = AsObject(self);
    if (!OnOwnerThread(object->owner, kHostObject)) return -1;
    return GuardSlot(-1, [&] {
        const DISPID member = CountMember(object);
        if (member == DISPID_UNKNOWN) return 1;
        const Py_ssize_t count = ReadCount(object, member);
        return count < 0 ? -1 : count != 0;
    });
}

}  // namespace

PyTypeObject* GetDispatchEnumeratorType() {
    if (dispatchEnumeratorTypeReady) return &dispatchEnumeratorType;
    InitStaticType(dispatchEnumeratorType, "IDispatch enumerator", sizeof(DispatchEnumerator));
    dispatchEnumeratorType.tp_dealloc = EnumeratorDealloc;
    dispatchEnumeratorType.tp_iter = PyObject_SelfIter;
    dispatchEnumeratorType.tp_iternext = EnumeratorNext;
    return ReadyStaticType(dispatchEnumeratorType, dispatchEnumeratorTypeReady);
}

void SetCollectionSlots(PyTypeObject& type, PyNumberMethods& number, PyMappingMethods& mapping) {
    type.tp_iter = DispatchObjectIter;
    number.nb_bool = DispatchObjectBool;
    type.tp_as_number = &number;
    mapping.mp_length = DispatchObjectLength;
}

}  // namespace quillmere
