#include "convert/variant_to_python.h"

#include "automation/dispatch_object.h"
#include "automation/progress_callback.h"
#include "convert/arrays.h"
#include "convert/ipyobject.h"
#include "errors/exception.h"
#include "platform/comsupport.h"

namespace quillmere {

namespace {

// A chain of references to references deeper than this is taken to loop.
constexpr int kMaxReferenceDepth = 64;

[[noreturn]] void Refuse() { throw Exception("Cannot convert variant to Python object."); }

// Queries `object` for the interface T: null when it does not answer; any
// failure other than E_NOINTERFACE raises ComException. The answer is used as
// the interface it was asked for, never cast from another.
template <class T>
InterfacePtr<T> Query(IUnknown* object, REFIID riid) {
    InterfacePtr<T> answer;
    const HRESULT hr = object->QueryInterface(riid, answer.put_void());
    if (hr == E_NOINTERFACE) return InterfacePtr<T>();
    if (FAILED(hr)) throw ComException(hr);
    return answer;
}

PyObject* WrappedObject(IPyObject* wrapper) {
    PyObject* held = wrapper->Held();
    Py_INCREF(held);
    return held;
}

// A non-null interface pointer as the VARIANT holds it. Queries go through
// IUnknown; a VT_DISPATCH value (`dispatch` not null) is used as the IDispatch
// it says it is, without a query.
PyObject* ObjectToPython(IUnknown* object, IDispatch* dispatch) {
    if (IPyObject* wrapper = IPyObject::Recognise(object)) return WrappedObject(wrapper);
    // A wrapper of ours behind another object that hands its queries on.
    if (InterfacePtr<IUnknown> answer = Query<IUnknown>(object, IID_IPyObject))
        if (IPyObject* wrapper = IPyObject::Recognise(answer.get())) return WrappedObject(wrapper);
    if (InterfacePtr<IProgressCallback> sink = Query<IProgressCallback>(object, IID_IProgressCallback))
        return Check(NewProgressCallback(sink.get()));
    if (!dispatch) Refuse();
    return Check(DispatchToPython(dispatch));
}

PyObject* UnknownToPython(IUnknown* object) {
    if (!object) Refuse();
    return ObjectToPython(object, nullptr);
}

PyObject* DispatchValueToPython(IDispatch* dispatch) {
    // The host's empty object reference.
    if (!dispatch) Py_RETURN_NONE;
    return ObjectToPython(dispatch, dispatch);
}

// Reads a by-reference value, refusing a reference that points nowhere.
template <class T>
const T& Deref(const T* pointer) {
    if (!pointer) Refuse();
    return *pointer;
}

PyObject* Convert(const VARIANT* value, int depth) {
    switch (value->vt) {
        case VT_EMPTY:
            Py_RETURN_NONE;
        case VT_I2:
            return PyLong_FromLong(value->iVal);
        case VT_I4:
            return PyLong_FromLong(value->lVal);
        case VT_R4:
            return PyFloat_FromDouble(value->fltVal);
        case VT_R8:
            return PyFloat_FromDouble(value->dblVal);
        case VT_BSTR:
            return BstrToPython(value->bstrVal);
        case VT_BOOL:
            return PyBool_FromLong(value->boolVal != 0);
        case VT_DISPATCH:
            return DispatchValueToPython(value->pdispVal);
        case VT_UNKNOWN:
            return UnknownToPython(value->punkVal);
        case VT_BYREF | VT_I2:
            return PyLong_FromLong(Deref(value->piVal));
        case VT_BYREF | VT_I4:
            return PyLong_FromLong(Deref(value->plVal));
        case VT_BYREF | VT_R4:
            return PyFloat_FromDouble(Deref(value->pfltVal));
        case VT_BYREF | VT_R8:
            return PyFloat_FromDouble(Deref(value->pdblVal));
        case VT_BYREF | VT_BSTR:
            return BstrToPython(Deref(value->pbstrVal));
        case VT_BYREF | VT_BOOL:
            return PyBool_FromLong(Deref(value->pboolVal) != 0);
        case VT_BYREF | VT_DISPATCH:
            return DispatchValueToPython(Deref(value->ppdispVal));
        case VT_BYREF | VT_UNKNOWN:
            return UnknownToPython(Deref(value->ppunkVal));
        case VT_ARRAY | VT_VARIANT:
        case VT_BYREF | VT_ARRAY | VT_VARIANT:
            return ArrayToList(value);
        case VT_BYREF | VT_VARIANT:
            if (depth >= kMaxReferenceDepth)
                throw Exception("Variant reference chain is too deep while converting to Python object.");
            return Convert(&Deref(value->pvarVal), depth + 1);
        default:
            Refuse();
    }
}

}  // namespace

PyObject* BstrToPython(BSTR text) {
    int byteOrder = -1;  // little-endian, as UTF-16 units are in memory here
    PyObject* result = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text ? text : OLESTR("")),
                                             static_cast<Py_ssize_t>(SysStringLen(text)) * 2, "surrogatepass",
                                             &byteOrder);
    return Check(result);
}

PyObject* VariantToPython(const VARIANT* value) {
    // A host's null argument, like a reference that points nowhere.
    if (!value) Refuse();
    return Convert(value, 0);
}

PyObjectRef ToPython(const VARIANT* value) { return PyObjectRef(Check(VariantToPython(value))); }

}  // namespace quillmere
