#include "convert/numpy_values.h"

#include <cstring>
#include <string_view>
#include <type_traits>

#include "convert/arrays.h"
#include "convert/decimals.h"
#include "errors/exception.h"
#include "platform/oleauto.h"

namespace quillmere {

namespace {

NumpyTypes& LoadedTypes() {
    static NumpyTypes& types = *new NumpyTypes;
    return types;
}

// The attribute, or empty with no error pending.
PyObjectRef Attribute(PyObject* object, const char* name) {
    PyObjectRef value(PyObject_GetAttrString(object, name));
    if (!value) PyErr_Clear();
    return value;
}

bool IsInstance(PyObject* object, const PyObjectRef& type) {
    return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type.get()));
}

// A datetime64 as a datetime at microsecond resolution: None for NaT, an int
// for a moment outside the datetime's years.
PyObjectRef DatetimeValue(PyObject* datetime64) {
    PyObjectRef micro(Check(PyObject_CallMethod(datetime64, "astype", "s", "datetime64[us]")));
    return PyObjectRef(Check(PyObject_CallMethod(micro.get(), "item", nullptr)));
}

// The dtype's kind letter: 'b' bool, 'i' and 'u' integers, 'f' floats, 'U'
// str, 'M' datetime64, 'O' objects, and others that do not convert.
char DtypeKind(PyObject* array) {
    PyObjectRef dtype(Check(PyObject_GetAttrString(array, "dtype")));
    PyObjectRef kind(Check(PyObject_GetAttrString(dtype.get(), "kind")));
    Py_ssize_t length = 0;
    const char* text = PyUnicode_Check(kind.get()) ? PyUnicode_AsUTF8AndSize(kind.get(), &length) : nullptr;
    if (!text) PyErr_Clear();
    return text && length == 1 ? text[0] : '\0';
}

// A buffer view of the array's memory, given back on every path.
class BufferView {
public:
    // Empty when the array does not lend its memory (object, str or datetime
    // dtypes do not).
    explicit BufferView(PyObject* array) {
        if (PyObject_GetBuffer(array, &view_, PyBUF_RECORDS_RO) == 0)
            held_ = true;
        else
            PyErr_Clear();
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }
    const Py_buffer* get() const { return held_ ? &view_ : nullptr; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// The shape as the host array has it: rows, and columns (1 for one dimension).
struct Shape {
    bool twoDimensions;
    size_t rows, columns;
    Py_ssize_t rowStride, columnStride;
};

// Reads each element as a T from the strided memory and stores it in the
// column-major VARIANTs.
template <class T, class Store>
void FillFromMemory(const char* base, const Shape& shape, VARIANT* elements, Store store) {
    for (size_t c = 0; c < shape.columns; ++c) {
        const char* at = base + static_cast<Py_ssize_t>(c) * shape.columnStride;
        VARIANT* column = elements + c * shape.rows;
        for (size_t r = 0; r < shape.rows; ++r, at += shape.rowStride) {
            T value;
            std::memcpy(&value, at, sizeof value);
            store(value, column[r]);
        }
    }
}

template <class T>
void StoreInteger(T value, VARIANT& target) {
    if constexpr (std::is_signed_v<T>)
        StoreWholeNumber(static_cast<LONGLONG>(value), &target);
    else
        StoreWholeNumber(static_cast<ULONGLONG>(value), &target);
}

// Numbers and bools in native byte order, read in place; false for any other
// format, which then goes element by element.
bool FillFromBuffer(const Py_buffer& view, const Shape& shape, VARIANT* elements) {
    std::string_view format = view.format ? view.format : "B";
    if (!format.empty() && (format[0] == '@' || format[0] == '=')) format.remove_prefix(1);
    if (format.size() != 1) return false;
    const char* base = static_cast<const char*>(view.buf);
    const auto real = [](auto value, VARIANT& target) {
        target.dblVal = static_cast<double>(value);
        target.vt = VT_R8;
    };
    const auto integer = [](auto value, VARIANT& target) { StoreInteger(value, target); };
    switch (format[0]) {
        case 'd': FillFromMemory<double>(base, shape, elements, real); return true;
        case 'f': FillFromMemory<float>(base, shape, elements, real); return true;
        case '?':
            FillFromMemory<unsigned char>(base, shape, elements, [](unsigned char value, VARIANT& target) {
                target.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
                target.vt = VT_BOOL;
            });
            return true;
        case 'b': FillFromMemory<signed char>(base, shape, elements, integer); return true;
        case 'B': FillFromMemory<unsigned char>(base, shape, elements, integer); return true;
        case 'h': FillFromMemory<short>(base, shape, elements, integer); return true;
        case 'H': FillFromMemory<unsigned short>(base, shape, elements, integer); return true;
        case 'i': FillFromMemory<int>(base, shape, elements, integer); return true;
        case 'I': FillFromMemory<unsigned int>(base, shape, elements, integer); return true;
        case 'l': FillFromMemory<long>(base, shape, elements, integer); return true;
        case 'L': FillFromMemory<unsigned long>(base, shape, elements, integer); return true;
        case 'q': FillFromMemory<long long>(base, shape, elements, integer); return true;
        case 'Q': FillFromMemory<unsigned long long>(base, shape, elements, integer); return true;
        default: return false;
    }
}

// Element by element, through the array's own tolist(): datetime64 first in
// microseconds, so that its elements are datetimes (NaT None).
void FillFromList(PyObject* array, char kind, const Shape& shape, VARIANT* elements,
                  const ElementConversion& convert) {
    PyObjectRef source = PyObjectRef::Borrow(array);
    if (kind == 'M') source = PyObjectRef(Check(PyObject_CallMethod(array, "astype", "s", "datetime64[us]")));
    PyObjectRef list(Check(PyObject_CallMethod(source.get(), "tolist", nullptr)));
    const bool twoDimensions = shape.twoDimensions;
    for (size_t r = 0; r < shape.rows; ++r) {
        PyObject* row = twoDimensions ? PyList_GetItem(list.get(), static_cast<Py_ssize_t>(r)) : nullptr;
        for (size_t c = 0; c < shape.columns; ++c) {
            PyObject* item = Check(twoDimensions ? PyList_GetItem(Check(row), static_cast<Py_ssize_t>(c))
                                                 : PyList_GetItem(list.get(), static_cast<Py_ssize_t>(r)));
            // An int where a datetime should be is a moment beyond year 9999.
            if (kind == 'M' && PyLong_Check(item))
                throw Exception("Date is out of range while converting to variant.");
            convert(item, &elements[r + c * shape.rows]);
        }
    }
}

}  // namespace

const NumpyTypes* ImportedNumpy() {
    static PyObject* const name = Check(PyUnicode_InternFromString("numpy"));
    PyObject* module = PyDict_GetItemWithError(PyImport_GetModuleDict(), name);
    if (!module) {
        PyErr_Clear();
        return nullptr;
    }
    NumpyTypes& types = LoadedTypes();
    if (types.module.get() == module) return &types;
    NumpyTypes found;
    found.module = PyObjectRef::Borrow(module);
    found.floating = Attribute(module, "floating");
    found.integer = Attribute(module, "integer");
    found.bool_ = Attribute(module, "bool_");
    found.str_ = Attribute(module, "str_");
    found.datetime64 = Attribute(module, "datetime64");
    found.timedelta64 = Attribute(module, "timedelta64");
    found.ndarray = Attribute(module, "ndarray");
    // numpy still being imported, or something else under its name.
    for (const PyObjectRef* type : {&found.floating, &found.integer, &found.bool_, &found.str_, &found.datetime64,
                                    &found.timedelta64, &found.ndarray})
        if (!*type || !PyType_Check(type->get())) return nullptr;
    types = std::move(found);
    return &types;
}

PyObjectRef NumpyScalarValue(const NumpyTypes& numpy, PyObject* object) {
    if (IsInstance(object, numpy.floating)) return PyObjectRef(Check(PyNumber_Float(object)));
    // A duration is an integer to numpy, but stands for no number.
    if (IsInstance(object, numpy.integer) && !IsInstance(object, numpy.timedelta64)) return PyObjectRef(Check(PyNumber_Index(object)));
    if (IsInstance(object, numpy.bool_)) return PyObjectRef::Borrow(PyObject_IsTrue(object) ? Py_True : Py_False);
    if (IsInstance(object, numpy.str_)) return PyObjectRef(Check(PyObject_Str(object)));
    if (IsInstance(object, numpy.datetime64)) {
        PyObjectRef value = DatetimeValue(object);
        if (PyLong_Check(value.get())) throw Exception("Date is out of range while converting to variant.");
        return value;
    }
    return PyObjectRef();
}

bool IsConvertibleNdarray(const NumpyTypes& numpy, PyObject* object) {
    if (!Py_IS_TYPE(object, reinterpret_cast<PyTypeObject*>(numpy.ndarray.get()))) return false;
    PyObjectRef dimensions(Check(PyObject_GetAttrString(object, "ndim")));
    const long ndim = PyLong_AsLong(dimensions.get());
    if (ndim != 1 && ndim != 2) return false;
    return std::string_view("biufUMO").find(DtypeKind(object)) != std::string_view::npos;
}

void NdarrayToArray(PyObject* array, VARIANT* target, const ElementConversion& convert) {
    PyObjectRef shapeObject(Check(PyObject_GetAttrString(array, "shape")));
    PyObjectRef stridesObject(Check(PyObject_GetAttrString(array, "strides")));
    if (!PyTuple_Check(shapeObject.get()) || !PyTuple_Check(stridesObject.get()))
        throw Exception("ndarray has no shape while converting to safe array.");
    const Py_ssize_t ndim = PyTuple_GET_SIZE(shapeObject.get());
    const auto item = [](PyObject* tuple, Py_ssize_t i) {
        const Py_ssize_t value = PyLong_AsSsize_t(PyTuple_GET_ITEM(tuple, i));
        if (value == -1 && PyErr_Occurred()) ThrowPythonException();
        return value;
    };
    Shape shape{ndim == 2, static_cast<size_t>(item(shapeObject.get(), 0)), ndim == 2 ? static_cast<size_t>(item(shapeObject.get(), 1)) : 1,
                item(stridesObject.get(), 0), ndim == 2 ? item(stridesObject.get(), 1) : 0};
    // Each count, then the whole array's size, before the system is asked for it.
    size_t count = 0;
    if (shape.rows > 0xFFFFFFFFu || shape.columns > 0xFFFFFFFFu ||
        __builtin_mul_overflow(shape.rows, shape.columns, &count) ||
        !FitsHostArray(count, static_cast<unsigned>(ndim)))
        throw Exception("ndarray is too large while converting to safe array.");

    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(shape.rows), 1}, {static_cast<ULONG>(shape.columns), 1}};
    SafeArrayHolder result(SafeArrayCreate(VT_VARIANT, static_cast<UINT>(ndim), bounds));
    if (!result.get()) throw Exception("Could not create safe array.");
    void* data = nullptr;
    SafeArrayDataLock lock(result.get(), &data);
    // A new array's elements are zeroed, which is VT_EMPTY: NaT needs nothing.
    auto* elements = static_cast<VARIANT*>(data);
    const char kind = DtypeKind(array);
    bool filled = false;
    if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') {
        const BufferView view(array);
        if (const Py_buffer* buffer = view.get()) {
            shape.rowStride = buffer->strides[0];
            shape.columnStride = ndim == 2 ? buffer->strides[1] : 0;
            filled = FillFromBuffer(*buffer, shape, elements);
        }
    }
    if (!filled) FillFromList(array, kind, shape, elements, convert);
    lock.Unlock();
    target->parray = result.release();
    target->vt = VT_ARRAY | VT_VARIANT;
}

}  // namespace quillmere
