#include "convert/arrays.h"

#include "convert/collector_pause.h"
#include "convert/nesting.h"
#include "convert/variant_to_python.h"
#include "errors/exception.h"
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

SafeArrayHolder::~SafeArrayHolder() {
    // Only reached while a failure propagates: a failed destroy must not
    // replace that failure.
    if (array_) SafeArrayDestroy(array_);
}

namespace {

// Elements are read in place as VARIANTs, so anything else would be read past
// its end.
void RequireVariants(const SAFEARRAY* array, const char* message) {
    if (!(array->fFeatures & FADF_VARIANT) || array->cbElements != sizeof(VARIANT)) throw Exception(message);
}

// Element `index` of a locked data block, converted. Doubles, what ranges
// mostly hold, are made here without the general conversion's dispatch.
PyObject* Element(const VARIANT* data, size_t index) {
    const VARIANT& element = data[index];
    if (element.vt == VT_R8) return Check(PyFloat_FromDouble(element.dblVal));
    return Check(VariantToPython(&element));
}

// A list or tuple of `count` slots filled from consecutive elements.
template <class SetItem>
void FillSequence(PyObject* sequence, const VARIANT* data, size_t first, size_t stride, size_t count,
                  SetItem setItem) {
    for (size_t i = 0; i < count; ++i) setItem(sequence, static_cast<Py_ssize_t>(i), Element(data, first + i * stride));
}

void SetListItem(PyObject* list, Py_ssize_t i, PyObject* item) { PyList_SET_ITEM(list, i, item); }
void SetTupleItem(PyObject* tuple, Py_ssize_t i, PyObject* item) { PyTuple_SET_ITEM(tuple, i, item); }

}  // namespace

PyObject* ArrayToList(const VARIANT* value) {
    SAFEARRAY* array = nullptr;
    if (value->vt == (VT_ARRAY | VT_VARIANT))
        array = value->parray;
    else if (value->vt == (VT_BYREF | VT_ARRAY | VT_VARIANT) && value->pparray)
        array = *value->pparray;
    else
        throw Exception("Variant is not array of variants while converting to Python list.");
    if (!array) return Check(PyList_New(0));
    RequireVariants(array, "Variant is not array of variants while converting to Python list.");
    if (array->cDims != 1 && array->cDims != 2)
        throw Exception("Array is not one or two-dimensional while converting to Python list.");
    // Elements may hold arrays, by reference even the array itself.
    const NestingLevel level("Array is nested too deeply while converting to Python list.");

    // The header lists the bounds right-most dimension first.
    const size_t rows = array->rgsabound[array->cDims - 1].cElements;
    const size_t columns = array->cDims == 2 ? array->rgsabound[0].cElements : 0;
    const CollectorPause pause;
    PyObjectRef list(Check(PyList_New(static_cast<Py_ssize_t>(rows))));
    void* data = nullptr;
    SafeArrayDataLock lock(array, &data);
    const auto* elements = static_cast<const VARIANT*>(data);
    if (array->cDims == 1) {
        FillSequence(list.get(), elements, 0, 1, rows, SetListItem);
    } else {
        // Column-major: the element at row r, column c is number r + c * rows.
        for (size_t r = 0; r < rows; ++r) {
            PyObject* row = Check(PyList_New(static_cast<Py_ssize_t>(columns)));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), row);
            FillSequence(row, elements, r, rows, columns, SetListItem);
        }
    }
    lock.Unlock();
    return list.release();
}

PyObject* ArrayToTuple(SAFEARRAY* array) {
    if (!array) return Check(PyTuple_New(0));
    RequireVariants(array, "Array is not an array of variants while converting to Python tuple.");
    if (array->cDims != 1) throw Exception("Array is not one-dimensional while converting to Python tuple.");
    const size_t count = array->rgsabound[0].cElements;
    const CollectorPause pause;
    PyObjectRef tuple(Check(PyTuple_New(static_cast<Py_ssize_t>(count))));
    void* data = nullptr;
    SafeArrayDataLock lock(array, &data);
    FillSequence(tuple.get(), static_cast<const VARIANT*>(data), 0, 1, count, SetTupleItem);
    lock.Unlock();
    return tuple.release();
}

PyObject* ArrayToDict(SAFEARRAY* array) {
    if (!array) return Check(PyDict_New());
    RequireVariants(array, "Array is not an array of variants while converting to Python dictionary.");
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
    const auto* elements = static_cast<const VARIANT*>(data);
    for (size_t i = 0; i < pairs; ++i) {
        PyObjectRef key(Element(elements, i * keyStride));
        PyObjectRef value(Element(elements, i * keyStride + valueOffset));
        Check(PyDict_SetItem(dict.get(), key.get(), value.get()));
    }
    lock.Unlock();
    return dict.release();
}

}  // namespace quillmere
