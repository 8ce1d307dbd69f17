#include "convert/python_to_variant.h"

#include <limits>
#include <new>

#include "automation/dispatch_object.h"
#include "convert/arrays.h"
#include "convert/dates.h"
#include "convert/decimals.h"
#include "convert/host_error.h"
#include "convert/ipyobject.h"
#include "convert/nesting.h"
#include "convert/numpy_values.h"
#include "errors/exception.h"
#include "errors/interpreter_version.h"
#include "errors/text.h"
#include "platform/foreign_calls.h"
#include "platform/oleauto.h"

namespace quillmere {

namespace {

// A BSTR's length prefix counts its bytes in 32 bits.
constexpr size_t kLongestBstr = 0xFFFFFFFFu / sizeof(OLECHAR);

// Raised out of line, so that the loops that check stay small.
[[noreturn, gnu::noinline]] void RefuseBstrLength() { throw Exception("String is too long for a host string."); }
[[noreturn, gnu::noinline]] void RefuseAllocation() { throw std::bad_alloc(); }

// Every length is checked before anything is allocated or read, so that
// nothing is ever cut short.
inline void RequireBstrLength(size_t units) {
    if (units > kLongestBstr) RefuseBstrLength();
}

inline BSTR AllocateBstr(size_t units) {
    RequireBstrLength(units);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (!text) RefuseAllocation();
    return text;
}

// A str of one-byte characters (ASCII or Latin-1), each one unit; a column of
// host text is mostly these, so the loop over a list has this inline.
inline BSTR OneByteStrToBstr(PyObject* text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    BSTR result = AllocateBstr(static_cast<size_t>(length));
    const auto* source = static_cast<const Py_UCS1*>(PyUnicode_DATA(text));
    for (Py_ssize_t i = 0; i < length; ++i) result[i] = source[i];
    return result;
}

// bytes are 8-bit text in the ANSI code page.
BSTR BytesToBstr(PyObject* bytes) {
    const char* data = PyBytes_AS_STRING(bytes);
    const Py_ssize_t size = PyBytes_GET_SIZE(bytes);
    // One unit per byte, and the count fits the conversion's int.
    static_assert(kLongestBstr <= static_cast<size_t>(std::numeric_limits<int>::max()));
    BstrHolder text(AllocateBstr(static_cast<size_t>(size)));
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), text.get(), static_cast<int>(size));
    return text.release();
}

void WrapObject(PyObject* source, VARIANT* target) {
    Py_INCREF(source);
    target->punkVal = new (std::nothrow) IPyObject(source);
    if (!target->punkVal) {
        Py_DECREF(source);
        throw std::bad_alloc();
    }
    target->vt = VT_UNKNOWN;
}

// A host object goes back as itself, its own IDispatch with a new reference,
// to the host and to any server it is passed to. Only its own thread may call
// it, so another thread's object travels as a wrapper, as any Python object
// does, and comes back to Python as itself.
bool HostObjectToVariant(PyObject* source, VARIANT* target) {
    const DispatchObject* object = AsDispatchObject(source);
    if (!object || !object->dispatch || object->owner != CallingThread() || ProcessExiting()) return false;
    foreign::AddRef(object->dispatch);
    target->pdispVal = object->dispatch;
    target->vt = VT_DISPATCH;
    return true;
}

class ContainerInProgress;
// The innermost container whose conversion is under way (null outside any):
// through it, every one it is nested in.
using ListsInProgress = ContainerInProgress*;

// Marks a container as being converted, for as long as it is. Meeting it again
// inside itself is refused, and nesting is bounded (convert/nesting.h). The
// marks are linked on the stack, innermost first: a conversion allocates
// nothing to keep them.
class ContainerInProgress {
public:
    ContainerInProgress(PyObject* container, ListsInProgress& innermost, const char* what)
        : level_(innermost ? &innermost->level_ : nullptr, what, "safe array"),
          container_(container),
          outer_(innermost),
          innermost_(innermost) {
        for (const ContainerInProgress* mark = outer_; mark; mark = mark->outer_)
            if (mark->container_ == container)
                throw Exception() << what << " contains itself while converting to safe array.";
        innermost = this;
    }
    ContainerInProgress(const ContainerInProgress&) = delete;
    ContainerInProgress& operator=(const ContainerInProgress&) = delete;
    ~ContainerInProgress() { innermost_ = outer_; }

private:
    NestingLevel level_;
    PyObject* container_;
    ContainerInProgress* outer_;
    ListsInProgress& innermost_;
};

// Fills `target`, which must hold nothing (VT_EMPTY), and only on success.
void ConvertInto(PyObject* source, VARIANT* target, bool listsToArrays, ListsInProgress& lists);

// Lists become one-dimensional, 1-based arrays of VARIANTs; nested lists give
// arrays of arrays.
void ListToArray(PyObject* list, VARIANT* target, ListsInProgress& lists);

[[noreturn, gnu::noinline]] void RefuseChangedList() {
    throw Exception("List changed size while converting to safe array.");
}

// A list's element that is neither an exact float nor an exact str, as
// ConvertInto stores it. Kept out of the loop over the list, so that the loop
// stays as small as the floats' path needs. The values that run no code of
// their own are stored first; anything else is held while it converts, since
// code it runs (a numpy scalar's __float__, say) may drop it from the list.
[[gnu::noinline]] void ConvertListItem(PyObject* item, VARIANT* element, ListsInProgress& lists) {
    if (item == Py_None || SmallNumberToVariant(item, element)) return;
    PyTypeObject* type = Py_TYPE(item);
    if (type == &PyBool_Type) {
        element->boolVal = item == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
        element->vt = VT_BOOL;
        return;
    }
    const PyObjectRef held = PyObjectRef::Borrow(item);
    if (type == &PyList_Type) return ListToArray(item, element, lists);
    ConvertInto(item, element, true, lists);
}

void ListToArray(PyObject* list, VARIANT* target, ListsInProgress& lists) {
    const ContainerInProgress guard(list, lists, "List");

    const Py_ssize_t count = PyList_GET_SIZE(list);
    SAFEARRAYBOUND bound{ArrayCount(count), 1};
    SafeArrayHolder array(SafeArrayCreate(VT_VARIANT, 1, &bound));
    if (!array.get()) throw Exception("Could not create safe array.");
    // The array is new and nobody else's until it is released: its data is
    // written in place, without a lock. Its elements are zeroed, which is
    // VT_EMPTY: nothing to clear.
    auto* elements = static_cast<VARIANT*>(array.get()->pvData);
    PyObject** items = ListItems(list);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        // Floats and str, what ranges mostly hold, are stored without the
        // general conversion's dispatch, and run no code of their own.
        if (Py_IS_TYPE(item, &PyFloat_Type)) [[likely]] {
            elements[i].dblVal = PyFloat_AS_DOUBLE(item);
            elements[i].vt = VT_R8;
        } else if (Py_IS_TYPE(item, &PyUnicode_Type)) {
            elements[i].bstrVal = PyUnicode_KIND(item) == PyUnicode_1BYTE_KIND ? OneByteStrToBstr(item) : StrToBstr(item);
            elements[i].vt = VT_BSTR;
        } else {
            ConvertListItem(item, &elements[i], lists);
            // Code the item ran may have resized the list, and moved its items.
            if (PyList_GET_SIZE(list) != count) RefuseChangedList();
            items = ListItems(list);
        }
    }

    target->parray = array.release();
    target->vt = VT_ARRAY | VT_VARIANT;
}

// numpy scalars as the values they stand for; numpy arrays like lists, as
// arrays of their own shape. False for anything else, `target` untouched.
bool ConvertNumpy(PyObject* source, VARIANT* target, bool listsToArrays, ListsInProgress& arrays) {
    const NumpyTypes* numpy = ImportedNumpy();
    if (!numpy) return false;
    if (PyObjectRef value = NumpyScalarValue(*numpy, source)) {
        ConvertInto(value.get(), target, listsToArrays, arrays);
        return true;
    }
    if (!listsToArrays || !IsConvertibleNdarray(*numpy, source)) return false;
    const ContainerInProgress guard(source, arrays, "Array");
    NdarrayToArray(source, target,
                   [&](PyObject* element, VARIANT* slot) { ConvertInto(element, slot, true, arrays); });
    return true;
}

}  // namespace

ULONG ArrayCount(Py_ssize_t count) {
    if (static_cast<size_t>(count) > std::numeric_limits<ULONG>::max() || !FitsHostArray(static_cast<size_t>(count), 1))
        throw Exception("List is too long for a host array.");
    return static_cast<ULONG>(count);
}

BSTR StrToBstr(PyObject* text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    // Each character is one unit or two: a length beyond the bound is refused
    // before the text is read.
    RequireBstrLength(static_cast<size_t>(length));
    const void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return OneByteStrToBstr(text);
        case PyUnicode_2BYTE_KIND:
            // Already UTF-16 units (lone surrogates included), as many as
            // characters: the length is checked.
            if (BSTR result = SysAllocStringLen(static_cast<const OLECHAR*>(data), static_cast<UINT>(length)))
                return result;
            RefuseAllocation();
        default: {
            const auto* source = static_cast<const Py_UCS4*>(data);
            size_t units = static_cast<size_t>(length);
            for (Py_ssize_t i = 0; i < length; ++i) units += source[i] > 0xFFFF;
            BSTR result = AllocateBstr(units);
            size_t at = 0;
            for (Py_ssize_t i = 0; i < length; ++i) {
                const Py_UCS4 c = source[i];
                if (c > 0xFFFF) {
                    result[at++] = static_cast<OLECHAR>(0xD800 + ((c - 0x10000) >> 10));
                    result[at++] = static_cast<OLECHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    result[at++] = static_cast<OLECHAR>(c);
                }
            }
            return result;
        }
    }
}

namespace {

// Kept apart, so that the common cases above need none of its setting up.
[[gnu::noinline]] void ConvertAny(PyObject* source, VARIANT* target, bool listsToArrays) {
    ListsInProgress lists = nullptr;
    ConvertInto(source, target, listsToArrays, lists);
}

}  // namespace

void PythonToVariant(PyObject* source, VARIANT* target, bool listsToArrays) {
    // Mostly a fresh variable, with nothing to clear.
    if (target->vt != VT_EMPTY) VariantClear(target);
    // What a small call mostly returns, tested as ConvertInto tests it.
    if (!source || source == Py_None || SmallNumberToVariant(source, target)) return;
    ConvertAny(source, target, listsToArrays);
}

namespace {

void ConvertInto(PyObject* source, VARIANT* target, bool listsToArrays, ListsInProgress& lists) {
    if (!source || source == Py_None) return;
    // Exact types only: a subclass travels as an object, like any other.
    PyTypeObject* type = Py_TYPE(source);
    if (type == &PyFloat_Type) {
        target->dblVal = PyFloat_AS_DOUBLE(source);
        target->vt = VT_R8;
    } else if (type == &PyLong_Type) {
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(source, &overflow);
        if (overflow || value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max()) {
            if (IntToDecimalVariant(source, target)) return;
            return WrapObject(source, target);
        }
        target->lVal = static_cast<LONG>(value);
        target->vt = VT_I4;
    } else if (type == &PyBool_Type) {
        target->boolVal = source == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
        target->vt = VT_BOOL;
    } else if (type == &PyUnicode_Type) {
        target->bstrVal = StrToBstr(source);
        target->vt = VT_BSTR;
    } else if (type == &PyBytes_Type) {
        target->bstrVal = BytesToBstr(source);
        target->vt = VT_BSTR;
    } else if (type == &PyList_Type && listsToArrays) {
        ListToArray(source, target, lists);
    } else if (type == &PyTuple_Type || type == &PyList_Type || type == &PyDict_Type) {
        // What PyTuple and PyDict hand back on every call: none of the kinds
        // below, so their tests (importing numpy's types among them) are
        // skipped.
        WrapObject(source, target);
    } else if (IsHostError(source)) {
        target->scode = HostErrorCode(source);
        target->vt = VT_ERROR;
    } else if (IsDateOrDateTime(source)) {
        target->date = PythonToDate(source);
        target->vt = VT_DATE;
    } else if (IsDecimal(source)) {
        DecimalToVariant(source, target);
    } else if (HostObjectToVariant(source, target)) {
    } else if (!ConvertNumpy(source, target, listsToArrays, lists)) {
        WrapObject(source, target);
    }
}

}  // namespace

}  // namespace quillmere
