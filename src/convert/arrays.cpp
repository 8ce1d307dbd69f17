#include "convert/arrays.h"

#include <array>
#include <utility>

#include "convert/collector_pause.h"
#include "convert/dates.h"
#include "convert/nesting.h"
#include "convert/variant_to_python.h"
#include "errors/exception.h"
#include "errors/interpreter_version.h"
#include "platform/oleauto.h"

namespace quillmere {

SafeArrayDataLock::SafeArrayDataLock(SAFEARRAY* array, void** data) {
    if (FAILED(SafeArrayAccessData(array, data))) throw Exception("Could not access safe array data.");
    array_ = array;
}

SafeArrayDataLock::~SafeArrayDataLock() {
    if (array_) SafeArrayUnaccessData(array_);
}

void SafeArrayDataLock::Unlock() {
    SAFEARRAY* array = array_;
    array_ = nullptr;
    if (FAILED(SafeArrayUnaccessData(array))) throw Exception("Could not unaccess safe array data.");
}

bool FitsHostArray(size_t elements, unsigned dims) {
    // The descriptor with its bounds, and the element type or interface
    // identifier the system keeps in front of it.
    constexpr size_t kLargest = 0xFFFFFFFFu;
    const size_t descriptor = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND) + 16;
    return elements <= (kLargest - descriptor) / sizeof(VARIANT);
}

SafeArrayHolder::~SafeArrayHolder() {
    // Only reached while a failure propagates: a failed destroy must not
    // replace that failure.
    if (array_) SafeArrayDestroy(array_);
}

namespace {

// The phrase every refusal of an array ends with, for the container made.
struct Target {
    const char* phrase;
};
constexpr Target kList{" while converting to Python list."};
constexpr Target kTuple{" while converting to Python tuple."};
constexpr Target kDict{" while converting to Python dictionary."};

[[noreturn]] void RefuseArray(const char* what, Target target) { throw Exception() << what << target.phrase; }

// The size of an element of each type an array may hold, 0 for the rest.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1: case VT_UI1:
            return 1;
        case VT_I2: case VT_UI2: case VT_BOOL:
            return 2;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
            return 4;
        case VT_R8: case VT_I8: case VT_UI8: case VT_CY: case VT_DATE:
            return 8;
        case VT_DECIMAL:
            return sizeof(DECIMAL);
        case VT_VARIANT:
            return sizeof(VARIANT);
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_DISPATCH: case VT_UNKNOWN:
            return sizeof(IUnknown*);
        default:
            return 0;
    }
}

// The feature that says what each element owns; none for plain values.
USHORT OwnershipFeature(VARTYPE vt) {
    switch (vt) {
        case VT_VARIANT: return FADF_VARIANT;
        case VT_BSTR: return FADF_BSTR;
        case VT_UNKNOWN: return FADF_UNKNOWN;
        case VT_DISPATCH: return FADF_DISPATCH;
        default: return 0;
    }
}

// The elements' type as the array records it, or as its features say when it
// records none; `declared` is the type the host's VARIANT gives (VT_EMPTY for a
// bare array), used when the array itself says nothing.
VARTYPE RecordedType(SAFEARRAY* array, VARTYPE declared) {
    VARTYPE vt = VT_EMPTY;
    if (SUCCEEDED(SafeArrayGetVartype(array, &vt))) return vt;
    for (VARTYPE owning : {VT_VARIANT, VT_BSTR, VT_DISPATCH, VT_UNKNOWN})
        if (array->fFeatures & OwnershipFeature(owning)) return owning;
    return declared;
}

// Elements are read in place by their type, so a type that the descriptor's
// element size or features (or the host's VARIANT) contradict would be read
// wrongly, past the data or as pointers that are none.
VARTYPE ElementType(SAFEARRAY* array, VARTYPE declared, Target target) {
    VARTYPE vt = RecordedType(array, declared);
    // A descriptor that keeps an interface identifier instead of a type may
    // give its objects as IUnknowns; its features still say they are IDispatches.
    if (vt == VT_UNKNOWN && declared != VT_UNKNOWN && (array->fFeatures & FADF_DISPATCH)) vt = VT_DISPATCH;
    const ULONG size = ElementSize(vt);
    if (size == 0 || (array->fFeatures & FADF_RECORD)) RefuseArray("Array element type is not supported", target);
    constexpr USHORT kOwnership = FADF_VARIANT | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH;
    const USHORT ownership = array->fFeatures & kOwnership;
    // An array of objects may say both that they are IUnknowns and IDispatches.
    const bool featuresAgree = vt == VT_DISPATCH ? (ownership & FADF_DISPATCH) && !(ownership & ~(FADF_DISPATCH | FADF_UNKNOWN))
                                                 : ownership == OwnershipFeature(vt);
    if ((declared != VT_EMPTY && declared != vt) || array->cbElements != size || !featuresAgree)
        RefuseArray("Array descriptor does not match its element type", target);
    return vt;
}

// A descriptor may claim bounds while it has no data block: its elements are
// nowhere to be read. Without elements, nothing is read and no block is needed.
void RequireData(const SAFEARRAY* array, const void* data, Target target) {
    if (data) return;
    for (USHORT i = 0; i < array->cDims; ++i)
        if (array->rgsabound[i].cElements == 0) return;
    RefuseArray("Array descriptor has bounds but no data", target);
}

// The elements of an accessed array.
struct Elements {
    const unsigned char* data;
    ULONG size;
    VARTYPE vt;
};

// Doubles, what ranges mostly hold, are made without the general conversion's
// dispatch, as typed elements and as VARIANTs; so are texts in VARIANTs and
// typed dates.
struct ReadDoubles {
    PyObject* operator()(const Elements& elements, size_t index) const {
        return Check(PyFloat_FromDouble(reinterpret_cast<const double*>(elements.data)[index]));
    }
};
struct ReadVariants {
    PyObject* operator()(const Elements& elements, size_t index) const {
        const VARIANT& element = reinterpret_cast<const VARIANT*>(elements.data)[index];
        if (element.vt == VT_R8) return Check(PyFloat_FromDouble(element.dblVal));
        if (element.vt == VT_BSTR) return BstrToPython(element.bstrVal);
        return Check(ElementToPython(VT_VARIANT, &element));
    }
};
struct ReadDates {
    PyObject* operator()(const Elements& elements, size_t index) const {
        return DateToPython(reinterpret_cast<const DATE*>(elements.data)[index]);
    }
};
struct ReadAny {
    PyObject* operator()(const Elements& elements, size_t index) const {
        return Check(ElementToPython(elements.vt, elements.data + index * elements.size));
    }
};

// Calls `body` with the reader for the elements' type.
template <class Body>
void WithReader(const Elements& elements, Body&& body) {
    switch (elements.vt) {
        case VT_R8: return body(ReadDoubles{});
        case VT_VARIANT: return body(ReadVariants{});
        case VT_DATE: return body(ReadDates{});
        default: return body(ReadAny{});
    }
}

// The items of a list or tuple being made, owned until the container takes
// them over. Every item is made before its container: converting one may give
// the lock up (a host object's type information is read with it released),
// and a container that other threads could see with empty slots (through
// gc.get_objects(), as memory monitors walk it) would crash them.
// A tuple's few items (a macro's argument tuple has three or so) may be kept
// in the object itself, `InPlace` of them; a list's are always on the heap,
// where the list takes them over.
template <size_t InPlace = 0>
class PendingItems {
public:
    explicit PendingItems(size_t count)
        : items_(InPlace != 0 && count <= InPlace ? inPlace_.data() : PyMem_New(PyObject*, count ? count : 1)) {
        if (!items_) {
            PyErr_NoMemory();
            ThrowPythonException();
        }
    }
    PendingItems(const PendingItems&) = delete;
    PendingItems& operator=(const PendingItems&) = delete;
    ~PendingItems() {
        if (!items_) return;
        for (size_t i = 0; i < filled_; ++i) Py_DECREF(items_[i]);
        FreeItems();
    }

    void Append(PyObject* item) noexcept { items_[filled_++] = item; }

    // A list exactly as PyList_New(count) and filling it makes one: the same
    // size and capacity, tracked by the collector, and counted by its
    // allocation toward the next young collection as every new list is.
    PyObject* IntoList() {
        static_assert(InPlace == 0, "a list takes its items over from the heap");
        if (filled_ == 0) return Check(PyList_New(0));
        PyObject* list = ListAdoptingItems(items_, static_cast<Py_ssize_t>(filled_));
        if (!list) ThrowPythonException();
        items_ = nullptr;
        return list;
    }

    // Filled as soon as it is made, with nothing in between that could run
    // code or give the lock up.
    PyObject* IntoTuple() {
        PyObject* tuple = Check(PyTuple_New(static_cast<Py_ssize_t>(filled_)));
        for (size_t i = 0; i < filled_; ++i) PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), items_[i]);
        FreeItems();
        items_ = nullptr;
        return tuple;
    }

private:
    void FreeItems() noexcept {
        if (InPlace == 0 || items_ != inPlace_.data()) PyMem_Free(items_);
    }

    [[no_unique_address]] std::array<PyObject*, InPlace> inPlace_;
    PyObject** items_;
    size_t filled_ = 0;
};

// The items of elements `first`, `first` + `stride`, ...: a flat array, or a
// row of a two-dimensional one. Made before the list that holds them also
// because a column range is a million one-element rows, for which PyList_New's
// zeroed slots and the checks around them cost nearly as much as the float.
template <class Items, class Read>
void ReadItems(Items& items, const Elements& elements, Read read, size_t first, size_t stride, size_t count) {
    for (size_t i = 0; i < count; ++i) items.Append(read(elements, first + i * stride));
}

template <class Read>
PyObject* RowList(const Elements& elements, Read read, size_t first, size_t stride, size_t count) {
    if (count == 0) return Check(PyList_New(0));
    PendingItems<> items(count);
    ReadItems(items, elements, read, first, stride, count);
    return items.IntoList();
}

}  // namespace

PyObject* ArrayToList(const VARIANT* value) {
    if (!(value->vt & VT_ARRAY)) RefuseArray("Variant is not an array", kList);
    SAFEARRAY* array = nullptr;
    if (value->vt & VT_BYREF) {
        if (!value->pparray) RefuseArray("Variant is an array reference that points nowhere", kList);
        array = *value->pparray;
    } else {
        array = value->parray;
    }
    if (!array) return Check(PyList_New(0));
    const VARTYPE declared = value->vt & VT_TYPEMASK;
    if (declared == VT_EMPTY) RefuseArray("Array element type is not supported", kList);
    const VARTYPE vt = ElementType(array, declared, kList);
    if (array->cDims != 1 && array->cDims != 2)
        throw Exception("Array is not one or two-dimensional while converting to Python list.");
    // Elements may hold arrays, by reference even the array itself.
    const NestingLevel level("Array", "Python list");

    // The header lists the bounds right-most dimension first.
    const size_t rows = array->rgsabound[array->cDims - 1].cElements;
    const size_t columns = array->cDims == 2 ? array->rgsabound[0].cElements : 0;
    const CollectorPause pause;
    void* data = nullptr;
    SafeArrayDataLock lock(array, &data);
    RequireData(array, data, kList);
    const Elements elements{static_cast<const unsigned char*>(data), array->cbElements, vt};
    PendingItems<> items(rows);
    WithReader(elements, [&](auto read) {
        if (array->cDims == 1) return ReadItems(items, elements, read, 0, 1, rows);
        // Column-major: the element at row r, column c is number r + c * rows.
        for (size_t r = 0; r < rows; ++r) items.Append(RowList(elements, read, r, rows, columns));
    });
    PyObjectRef list(items.IntoList());
    lock.Unlock();
    return list.release();
}

PyObject* ArrayToTuple(SAFEARRAY* array) {
    if (!array) return Check(PyTuple_New(0));
    const VARTYPE vt = ElementType(array, VT_EMPTY, kTuple);
    if (array->cDims != 1) throw Exception("Array is not one-dimensional while converting to Python tuple.");
    const size_t count = array->rgsabound[0].cElements;
    const CollectorPause pause;
    void* data = nullptr;
    SafeArrayDataLock lock(array, &data);
    RequireData(array, data, kTuple);
    const Elements elements{static_cast<const unsigned char*>(data), array->cbElements, vt};
    PendingItems<8> items(count);
    WithReader(elements, [&](auto read) { ReadItems(items, elements, read, 0, 1, count); });
    PyObjectRef tuple(items.IntoTuple());
    lock.Unlock();
    return tuple.release();
}

PyObject* ArrayToDict(SAFEARRAY* array) {
    if (!array) return Check(PyDict_New());
    const VARTYPE vt = ElementType(array, VT_EMPTY, kDict);
    // Where pair i has its key and its value, as element numbers.
    size_t pairs = 0, keyStride = 0, valueOffset = 0;
    if (array->cDims == 1) {
        const size_t count = array->rgsabound[0].cElements;
        if (count % 2 != 0) throw Exception("Array is not of length 2n while converting to Python dictionary.");
        pairs = count / 2;
        keyStride = 2;
        valueOffset = 1;
    } else if (array->cDims == 2) {
        if (array->rgsabound[0].cElements != 2)
            throw Exception("Array is not (n x 2) while converting to Python dictionary.");
        pairs = array->rgsabound[1].cElements;
        keyStride = 1;
        valueOffset = pairs;
    } else {
        throw Exception("Array is not one- or two-dimensional while converting to Python dictionary.");
    }
    const CollectorPause pause;
    PyObjectRef dict(Check(PyDict_New()));
    void* data = nullptr;
    SafeArrayDataLock lock(array, &data);
    RequireData(array, data, kDict);
    const Elements elements{static_cast<const unsigned char*>(data), array->cbElements, vt};
    const ReadAny read;
    for (size_t i = 0; i < pairs; ++i) {
        PyObjectRef key(read(elements, i * keyStride));
        PyObjectRef value(read(elements, i * keyStride + valueOffset));
        Check(PyDict_SetItem(dict.get(), key.get(), value.get()));
    }
    lock.Unlock();
    return dict.release();
}

}  // namespace quillmere
