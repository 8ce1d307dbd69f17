#include "convert/variant_to_python.h"

#include <cstdint>
#include <cstring>

#include "automation/dispatch_object.h"
#include "automation/progress_callback.h"
#include "convert/arrays.h"
#include "convert/dates.h"
#include "convert/decimals.h"
#include "convert/host_error.h"
#include "convert/ipyobject.h"
#include "errors/exception.h"
#include "platform/comsupport.h"

namespace quillmere {

namespace {

// A chain of references to references deeper than this is taken to loop.
constexpr int kMaxReferenceDepth = 64;

// What a text's units hold: the bits set in any of them, and whether any is a
// surrogate. Most host text is ASCII, or at least has no surrogates; its
// characters are then its units, and a copy of the right size is exact. Read
// four units at a time.
struct TextSurvey {
    uint32_t bits = 0;
    bool surrogates = false;
};

TextSurvey Survey(const OLECHAR* units, size_t length) {
    constexpr uint64_t kLanes = 0x0001000100010001u;
    uint64_t bits = 0, surrogateLanes = 0;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        bits |= word;
        // A lane that is a surrogate (0xD800 to 0xDFFF) becomes zero here,
        // and a zero lane keeps its top bit through the subtraction.
        const uint64_t masked = (word & (0xF800 * kLanes)) ^ (0xD800 * kLanes);
        surrogateLanes |= (masked - kLanes) & ~masked & (0x8000 * kLanes);
    }
    TextSurvey survey;
    survey.bits = static_cast<uint32_t>((bits | bits >> 16 | bits >> 32 | bits >> 48) & 0xFFFF);
    survey.surrogates = surrogateLanes != 0;
    for (; i < length; ++i) {
        survey.bits |= units[i];
        survey.surrogates |= (units[i] & 0xF800) == 0xD800;
    }
    return survey;
}

// Text whose every surrogate is half of a pair (emoji, rare scripts): each
// pair is one character beyond the BMP, so the str is of the widest kind.
// Null for text with a lone surrogate, which the decoder reads as it always has.
PyObject* JoinPairs(const OLECHAR* units, size_t length) {
    size_t pairs = 0;
    for (size_t i = 0; i < length; ++i) {
        if ((units[i] & 0xF800) != 0xD800) continue;
        if (units[i] >= 0xDC00 || i + 1 == length || (units[i + 1] & 0xFC00) != 0xDC00) return nullptr;
        ++pairs;
        ++i;
    }
    PyObject* result = Check(PyUnicode_New(static_cast<Py_ssize_t>(length - pairs), 0x10FFFF));
    Py_UCS4* characters = PyUnicode_4BYTE_DATA(result);
    for (size_t i = 0; i < length; ++i) {
        const Py_UCS4 unit = units[i];
        if ((unit & 0xF800) == 0xD800) {
            *characters++ = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else {
            *characters++ = unit;
        }
    }
    return result;
}

[[noreturn]] void Refuse() { throw Exception("Cannot convert variant to Python object."); }

// Queries `object` for the interface T: null when it does not answer; any
// failure other than E_NOINTERFACE raises ComException. The answer is used as
// the interface it was asked for, never cast from another.
template <class T>
InterfacePtr<T> Query(IUnknown* object, REFIID riid) {
    InterfacePtr<T> answer;
    const HRESULT hr = foreign::QueryInterface(object, riid, answer.put_void());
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

// Every VARTYPE that a VARIANT, a reference or an array element may hold as a
// plain value (VT_VARIANT itself is not one).
bool IsScalarType(VARTYPE vt) {
    switch (vt) {
        case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH:
        case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2:
        case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
            return true;
        default:
            return false;
    }
}

template <class T>
const T& At(const void* at) {
    return *static_cast<const T*>(at);
}

PyObject* Convert(const VARIANT* value) {
    // A chain of references is followed in a loop, not by recursion: it costs
    // no stack.
    for (int depth = 0; value->vt == (VT_BYREF | VT_VARIANT); ++depth) {
        if (!value->pvarVal) Refuse();
        if (depth >= kMaxReferenceDepth)
            throw Exception("Variant reference chain is too deep while converting to Python object.");
        value = value->pvarVal;
    }
    const VARTYPE vt = value->vt;
    if (vt & VT_ARRAY) {
        if (vt & (VT_VECTOR | VT_RESERVED)) Refuse();
        return ArrayToList(value);
    }
    if (vt & VT_BYREF) {
        const VARTYPE base = vt & ~VT_BYREF;
        // A reference that points nowhere is refused with the rest.
        if (!IsScalarType(base) || !value->byref) Refuse();
        return ScalarToPython(base, value->byref);
    }
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            Py_RETURN_NONE;
        case VT_DECIMAL:
            // The one value that fills the whole VARIANT, its type field included.
            return DecimalToPython(value->decVal);
        default:
            if (!IsScalarType(vt)) Refuse();
            return ScalarToPython(vt, &value->llVal);
    }
}

}  // namespace

PyObject* ScalarToPython(VARTYPE vt, const void* at) {
    switch (vt) {
        case VT_I2:
            return PyLong_FromLong(At<SHORT>(at));
        case VT_I4:
            return PyLong_FromLong(At<LONG>(at));
        case VT_R4:
            return PyFloat_FromDouble(At<FLOAT>(at));
        case VT_R8:
            return PyFloat_FromDouble(At<DOUBLE>(at));
        case VT_CY:
            return CurrencyToPython(At<CY>(at));
        case VT_DATE:
            return DateToPython(At<DATE>(at));
        case VT_BSTR:
            return BstrToPython(At<BSTR>(at));
        case VT_DISPATCH:
            return DispatchValueToPython(At<IDispatch*>(at));
        case VT_ERROR:
            return Check(NewHostError(At<SCODE>(at)));
        case VT_BOOL:
            return PyBool_FromLong(At<VARIANT_BOOL>(at) != 0);
        case VT_UNKNOWN:
            return UnknownToPython(At<IUnknown*>(at));
        case VT_DECIMAL:
            return DecimalToPython(At<DECIMAL>(at));
        case VT_I1:
            return PyLong_FromLong(At<signed char>(at));
        case VT_UI1:
            return PyLong_FromLong(At<BYTE>(at));
        case VT_UI2:
            return PyLong_FromLong(At<USHORT>(at));
        case VT_UI4:
            return PyLong_FromUnsignedLong(At<ULONG>(at));
        case VT_I8:
            return PyLong_FromLongLong(At<LONGLONG>(at));
        case VT_UI8:
            return PyLong_FromUnsignedLongLong(At<ULONGLONG>(at));
        case VT_INT:
            return PyLong_FromLong(At<INT>(at));
        case VT_UINT:
            return PyLong_FromUnsignedLong(At<UINT>(at));
        default:
            Refuse();
    }
}

PyObject* ElementToPython(VARTYPE vt, const void* element) {
    if (vt == VT_VARIANT) return Convert(static_cast<const VARIANT*>(element));
    return ScalarToPython(vt, element);
}

PyObject* BstrToPython(BSTR text) {
    const OLECHAR* units = text ? text : OLESTR("");
    const auto length = static_cast<Py_ssize_t>(SysStringLen(text));
    const TextSurvey survey = Survey(units, static_cast<size_t>(length));
    if (survey.surrogates) {
        if (PyObject* joined = JoinPairs(units, static_cast<size_t>(length))) return joined;
        int byteOrder = -1;  // little-endian, as UTF-16 units are in memory here
        return Check(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units), length * 2, "surrogatepass",
                                           &byteOrder));
    }
    // The interpreter's shared objects for "" and the single Latin-1 characters.
    if (length < 2) return Check(PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, units, length));
    // Every unit is a character; the smallest kind that holds them all is the
    // str's, as the interpreter's own constructors choose it.
    const Py_UCS4 widest = survey.bits < 0x80 ? 0x7F : survey.bits < 0x100 ? 0xFF : 0xFFFF;
    PyObject* result = Check(PyUnicode_New(length, widest));
    if (widest == 0xFFFF) {
        std::memcpy(PyUnicode_2BYTE_DATA(result), units, static_cast<size_t>(length) * sizeof(OLECHAR));
    } else {
        Py_UCS1* characters = PyUnicode_1BYTE_DATA(result);
        for (Py_ssize_t i = 0; i < length; ++i) characters[i] = static_cast<Py_UCS1>(units[i]);
    }
    return result;
}

PyObject* VariantToPython(const VARIANT* value) {
    // A host's null argument, like a reference that points nowhere.
    if (!value) Refuse();
    return Convert(value);
}

PyObjectRef ToPython(const VARIANT* value) { return PyObjectRef(Check(VariantToPython(value))); }

}  // namespace quillmere
