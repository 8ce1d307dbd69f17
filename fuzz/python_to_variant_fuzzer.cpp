// Python values to the host: nested lists (some containing themselves, some
// sharing an element, some nested past the recursion limit), tuples, dicts,
// str of any units (lone surrogates, NULs, beyond the BMP), bytes, ints of any
// size, floats of any bits, bools, None, datetimes and dates of any year,
// Decimals of any digits and exponent (NaN and infinities too), HostErrors of
// any code and instances of subclasses, converted
// with and without lists as arrays, into a variable that already holds a value.
//
// Checked: the VARIANT is the value's one host form (or the conversion fails
// with a message and leaves VT_EMPTY); converted back, the value is equal to
// the original; and once both are gone, no reference and no wrapper is left.
#include <cmath>
#include <cstring>
#include <vector>

#include "convert/ipyobject.h"
#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/exception.h"
#include "fuzz_support.h"
#include "host/startup.h"

using namespace quillmere;
using namespace fuzzing;

namespace {

// Subclasses travel as objects; made once, with the value types' modules.
PyObject* subclasses = nullptr;

PyObject* Call(const char* name, PyObject* args) {
    PyObject* callable = PyDict_GetItemString(subclasses, name);
    PyObject* made = args ? PyObject_CallObject(callable, args) : nullptr;
    Py_XDECREF(args);
    return made;
}

struct Built {
    // Every container made, to break cycles with at the end; each holds one
    // reference of this list.
    std::vector<PyObject*> containers;
    // Everything made, with the count it had when built was done.
    std::vector<PyObject*> objects;
    // False once something is in it that does not come back equal: bytes
    // (they come back as str), NaN, a loop.
    bool comparable = true;
};

PyObject* Track(Built& built, PyObject* object) {
    if (!object) Fail("building a value");
    built.objects.push_back(Py_NewRef(object));
    return object;
}

PyObject* Text(FuzzedDataProvider& input) {
    const int kind = input.ConsumeIntegralInRange<int>(0, 2);
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, 16);
    if (kind == 0) {
        const std::string bytes = input.ConsumeBytesAsString(length);
        return PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    }
    if (kind == 1) {
        std::vector<Py_UCS2> units;
        for (size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) units.push_back(input.ConsumeIntegral<uint16_t>());
        return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, units.data(), static_cast<Py_ssize_t>(units.size()));
    }
    std::vector<Py_UCS4> points;
    for (size_t i = 0; i < length && input.remaining_bytes() > 0; ++i)
        points.push_back(input.ConsumeIntegralInRange<Py_UCS4>(0, 0x10FFFF));
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, points.data(), static_cast<Py_ssize_t>(points.size()));
}

PyObject* Build(FuzzedDataProvider& input, Built& built, std::vector<PyObject*>& open, int depth) {
    if (depth > 6 || input.remaining_bytes() == 0) return Track(built, Py_NewRef(Py_None));
    switch (input.ConsumeIntegralInRange<int>(0, 20)) {
        case 0:
            return Track(built, Py_NewRef(Py_None));
        case 1:
            return Track(built, PyBool_FromLong(input.ConsumeBool()));
        case 2:
            return Track(built, PyLong_FromLongLong(input.ConsumeIntegralInRange<int64_t>(-2147483649LL, 2147483648LL)));
        case 3: {
            // Any size, any sign.
            const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 40));
            if (bytes.empty()) return Track(built, PyLong_FromLong(0));
            return Track(built, _PyLong_FromByteArray(bytes.data(), bytes.size(), 1, 1));
        }
        case 4: {
            double value = 0;
            const std::vector<uint8_t> bits = input.ConsumeBytes<uint8_t>(8);
            if (!bits.empty()) std::memcpy(&value, bits.data(), bits.size());
            if (std::isnan(value)) built.comparable = false;
            return Track(built, PyFloat_FromDouble(value));
        }
        case 5:
        case 6: {
            PyObject* text = Track(built, Text(input));
            // A high and a low surrogate side by side, two code points in
            // Python, are one surrogate pair in UTF-16: they come back as the
            // one character the pair stands for. The host holds the same units.
            for (Py_ssize_t i = 0; i + 1 < PyUnicode_GET_LENGTH(text); ++i) {
                const Py_UCS4 c = PyUnicode_READ_CHAR(text, i), d = PyUnicode_READ_CHAR(text, i + 1);
                if (c >= 0xD800 && c <= 0xDBFF && d >= 0xDC00 && d <= 0xDFFF) built.comparable = false;
            }
            return text;
        }
        case 7: {
            built.comparable = false;
            const std::string bytes = input.ConsumeRandomLengthString(16);
            return Track(built, PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
        }
        case 8:
        case 9:
        case 10: {
            PyObject* list = Track(built, PyList_New(0));
            built.containers.push_back(Py_NewRef(list));
            open.push_back(list);
            const int items = input.ConsumeIntegralInRange<int>(0, 4);
            for (int i = 0; i < items; ++i) {
                PyObject* item = Build(input, built, open, depth + 1);
                PyList_Append(list, item);
                Py_DECREF(item);
            }
            open.pop_back();
            return list;
        }
        case 11: {
            // A list whose item is one of the lists around it: a loop.
            if (open.empty()) return Track(built, PyList_New(0));
            built.comparable = false;
            return Py_NewRef(open[input.ConsumeIntegralInRange<size_t>(0, open.size() - 1)]);
        }
        case 12: {
            // The same object twice: no loop.
            if (built.objects.empty()) return Track(built, Py_NewRef(Py_None));
            PyObject* again = built.objects[input.ConsumeIntegralInRange<size_t>(0, built.objects.size() - 1)];
            for (PyObject* list : open)
                if (list == again) built.comparable = false;
            return Py_NewRef(again);
        }
        case 13: {
            // Items first: a tuple must not be seen before it is whole.
            const int count = input.ConsumeIntegralInRange<int>(0, 3);
            std::vector<PyObject*> items;
            for (int i = 0; i < count; ++i) items.push_back(Build(input, built, open, depth + 1));
            PyObject* tuple = PyTuple_New(count);
            for (int i = 0; i < count; ++i) PyTuple_SET_ITEM(tuple, i, items[static_cast<size_t>(i)]);
            return Track(built, tuple);
        }
        case 14: {
            PyObject* dict = Track(built, PyDict_New());
            built.containers.push_back(Py_NewRef(dict));
            const int items = input.ConsumeIntegralInRange<int>(0, 3);
            for (int i = 0; i < items; ++i) {
                PyObjectRef key(PyLong_FromLong(i));
                PyObjectRef value(Build(input, built, open, depth + 1));
                PyDict_SetItem(dict, key.get(), value.get());
            }
            return dict;
        }
        case 15: {
            // Nested deeper than the interpreter's recursion limit, or nearly.
            const int levels = input.ConsumeBool() ? 1200 : input.ConsumeIntegralInRange<int>(1, 990);
            PyObject* inner = Track(built, PyList_New(0));
            built.containers.push_back(Py_NewRef(inner));
            for (int i = 0; i < levels; ++i) {
                PyObject* outer = Track(built, PyList_New(1));
                built.containers.push_back(Py_NewRef(outer));
                PyList_SET_ITEM(outer, 0, Py_NewRef(inner));
                Py_DECREF(inner);
                inner = outer;
            }
            return inner;
        }
        case 16: {
            // Any moment the datetime type holds; only whole milliseconds
            // from year 100 on come back equal, and years before 100 are refused.
            const int year = input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(1, 9999)
                                                 : input.ConsumeIntegralInRange<int>(1890, 2100);
            const int month = input.ConsumeIntegralInRange<int>(1, 12), day = input.ConsumeIntegralInRange<int>(1, 28);
            const int micro = input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(0, 999) * 1000
                                                  : input.ConsumeIntegralInRange<int>(0, 999999);
            if (micro % 1000 != 0) built.comparable = false;
            if (input.ConsumeBool()) {
                // A date comes back as the datetime of its midnight, which no date equals.
                built.comparable = false;
                return Track(built, Call("date", Py_BuildValue("(iii)", year, month, day)));
            }
            return Track(built, Call("datetime", Py_BuildValue("(iiiiiii)", year, month, day,
                                                               input.ConsumeIntegralInRange<int>(0, 23),
                                                               input.ConsumeIntegralInRange<int>(0, 59),
                                                               input.ConsumeIntegralInRange<int>(0, 59), micro)));
        }
        case 17: {
            // Digits, a sign and an exponent, or a special; only what fits a
            // VT_DECIMAL exactly comes back equal.
            std::string text;
            switch (input.ConsumeIntegralInRange<int>(0, 7)) {
                case 0: text = "NaN"; break;
                case 1: text = "-Infinity"; break;
                case 2: text = "sNaN"; break;
                default: {
                    text = input.ConsumeBool() ? "-" : "";
                    const size_t digits = input.ConsumeIntegralInRange<size_t>(1, 34);
                    for (size_t i = 0; i < digits; ++i) text += static_cast<char>('0' + input.ConsumeIntegralInRange<int>(0, 9));
                    const int exponent = input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(-30, 2)
                                                             : input.ConsumeIntegralInRange<int>(-1000000, 1000000);
                    text += "E" + std::to_string(exponent);
                    if (exponent < -28 || exponent > 0 || digits > 28) built.comparable = false;
                }
            }
            if (text.find('N') != std::string::npos || text.find('I') != std::string::npos) built.comparable = false;
            return Track(built, Call("Decimal", Py_BuildValue("(s)", text.c_str())));
        }
        case 18:
            return Track(built, Call("HostError", Py_BuildValue("(k)", static_cast<unsigned long>(input.ConsumeIntegral<uint32_t>()))));
        default: {
            static const char* const types[] = {"I", "S", "L", "F", "B"};
            const char* type = types[input.ConsumeIntegralInRange<size_t>(0, 4)];
            PyObject* cls = PyDict_GetItemString(subclasses, type);
            PyObjectRef base(Build(input, built, open, depth + 3));
            // bytes(n) would make n bytes, and int(Decimal('1E+999999999'))
            // a billion digits.
            const bool sized = (type[0] == 'B' && PyLong_Check(base.get())) ||
                               PyObject_TypeCheck(base.get(), reinterpret_cast<PyTypeObject*>(
                                                                  PyDict_GetItemString(subclasses, "Decimal")));
            PyObject* made = sized ? nullptr : PyObject_CallOneArg(cls, base.get());
            if (!made) {
                PyErr_Clear();
                made = PyObject_CallNoArgs(cls);
            }
            PyObject* tracked = Track(built, made);
            if (PyList_Check(tracked)) built.containers.push_back(Py_NewRef(tracked));
            return tracked;
        }
    }
}

// The host form of `object` as the conversion rule has it.
void RequireForm(PyObject* object, const VARIANT& value, bool listsToArrays, int depth) {
    PyTypeObject* type = Py_TYPE(object);
    if (object == Py_None) return Require(value.vt == VT_EMPTY, "None is not VT_EMPTY");
    if (type == &PyFloat_Type) {
        Require(value.vt == VT_R8, "a float is not VT_R8");
        const double d = PyFloat_AS_DOUBLE(object);
        return Require(std::memcmp(&d, &value.dblVal, sizeof d) == 0, "a float changed its bits");
    }
    if (type == &PyBool_Type)
        return Require(value.vt == VT_BOOL && value.boolVal == (object == Py_True ? VARIANT_TRUE : VARIANT_FALSE),
                       "a bool is not its VT_BOOL");
    if (type == &PyLong_Type) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (!overflow && n >= INT32_MIN && n <= INT32_MAX)
            return Require(value.vt == VT_I4 && value.lVal == n, "an int within 32 bits is not its VT_I4");
        PyObjectRef bits(PyObject_CallMethod(object, "bit_length", nullptr));
        if (PyLong_AsLong(bits.get()) <= 96) return Require(value.vt == VT_DECIMAL, "an int of 96 bits is not VT_DECIMAL");
    } else if (type == reinterpret_cast<PyTypeObject*>(PyDict_GetItemString(subclasses, "HostError"))) {
        PyObjectRef code(PyObject_GetAttrString(object, "code"));
        return Require(value.vt == VT_ERROR && static_cast<uint32_t>(value.scode) == PyLong_AsUnsignedLong(code.get()),
                       "a HostError is not its VT_ERROR");
    } else if (type == reinterpret_cast<PyTypeObject*>(PyDict_GetItemString(subclasses, "datetime")) ||
               type == reinterpret_cast<PyTypeObject*>(PyDict_GetItemString(subclasses, "date"))) {
        return Require(value.vt == VT_DATE, "a datetime is not VT_DATE");
    } else if (type == reinterpret_cast<PyTypeObject*>(PyDict_GetItemString(subclasses, "Decimal"))) {
        return Require(value.vt == VT_DECIMAL || value.vt == VT_R8, "a Decimal is neither VT_DECIMAL nor VT_R8");
    } else if (type == &PyUnicode_Type) {
        Require(value.vt == VT_BSTR, "a str is not VT_BSTR");
        PyObjectRef units(PyUnicode_AsEncodedString(object, "utf-16-le", "surrogatepass"));
        Require(units && SysStringByteLen(value.bstrVal) == static_cast<UINT>(PyBytes_GET_SIZE(units.get())) &&
                    std::memcmp(PyBytes_AS_STRING(units.get()), value.bstrVal ? value.bstrVal : u"",
                                static_cast<size_t>(PyBytes_GET_SIZE(units.get()))) == 0,
                "a str did not keep every UTF-16 unit");
        return;
    } else if (type == &PyBytes_Type) {
        return Require(value.vt == VT_BSTR && SysStringLen(value.bstrVal) == PyBytes_GET_SIZE(object),
                       "bytes are not one unit a byte");
    } else if (type == &PyList_Type && listsToArrays) {
        Require(value.vt == (VT_ARRAY | VT_VARIANT) && value.parray, "a list is not an array of VARIANTs");
        SAFEARRAY* array = value.parray;
        Require(array->cDims == 1 && array->rgsabound[0].lLbound == 1 && array->cLocks == 0,
                "a list's array is not one-dimensional, 1-based and unlocked");
        Require(array->rgsabound[0].cElements == static_cast<ULONG>(PyList_GET_SIZE(object)),
                "a list's array has another length");
        const auto* elements = static_cast<const VARIANT*>(array->pvData);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object); ++i)
            RequireForm(PyList_GET_ITEM(object, i), elements[i], true, depth + 1);
        return;
    }
    Require(value.vt == VT_UNKNOWN && value.punkVal, "an object is not VT_UNKNOWN");
    IUnknown* wrapper = nullptr;
    Require(foreign::QueryInterface(value.punkVal, IID_IPyObject, reinterpret_cast<void**>(&wrapper)) == S_OK,
            "an object's wrapper is no IPyObject");
    Require(static_cast<IPyObject*>(wrapper)->Held() == object, "a wrapper holds another object");
    foreign::Release(wrapper);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartInterpreter();
    subclasses = PyDict_New();
    PyDict_SetItemString(subclasses, "__builtins__", PyEval_GetBuiltins());
    PyObject* done = PyRun_String(
        "class I(int): pass\nclass S(str): pass\nclass L(list): pass\nclass F(float): pass\nclass B(bytes): pass\n"
        "from datetime import date, datetime\nfrom decimal import Decimal\nfrom quillmere import HostError\n",
        Py_file_input, subclasses, subclasses);
    if (!done) Fail("making the subclasses");
    Py_DECREF(done);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool listsToArrays = input.ConsumeBool();
    const long live = IPyObject::LiveCount();
    Built built;
    std::vector<PyObject*> open;
    PyObject* root = Build(input, built, open, 0);
    Require(!PyErr_Occurred(), "building left an error");
    // Shared objects (None, bools, small ints, one-character and empty
    // strings, the empty tuple) are counted by the whole interpreter: their
    // counts say nothing about this conversion.
    auto shared = [](PyObject* object) {
        if (object == Py_None || PyBool_Check(object)) return true;
        if (PyLong_CheckExact(object)) {
            int overflow = 0;
            const long n = PyLong_AsLongAndOverflow(object, &overflow);
            return !overflow && n >= -5 && n <= 256;
        }
        if (PyUnicode_CheckExact(object)) return PyUnicode_GET_LENGTH(object) <= 1;
        if (PyBytes_CheckExact(object)) return PyBytes_GET_SIZE(object) <= 1;
        if (PyTuple_CheckExact(object)) return PyTuple_GET_SIZE(object) == 0;
        return false;
    };
    std::vector<Py_ssize_t> counts;
    for (PyObject* object : built.objects) counts.push_back(shared(object) ? -1 : Py_REFCNT(object));

    // The variable holds a value already: conversion replaces it.
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"previous");
    bool converted = false;
    try {
        PythonToVariant(root, &value, listsToArrays);
        converted = true;
    } catch (const Exception& failure) {
        Require(!failure.message.empty(), "a conversion failed without a message");
        Require(value.vt == VT_EMPTY, "a failed conversion left a value behind");
    }
    Require(!PyErr_Occurred(), "a conversion left a Python error pending");
    if (converted) {
        RequireForm(root, value, listsToArrays, 0);
        try {
            PyObjectRef back = ToPython(&value);
            if (built.comparable) {
                const int equal = PyObject_RichCompareBool(back.get(), root, Py_EQ);
                if (equal < 0) {
                    // Comparing a structure nested this deep may itself fail.
                    PyErr_Clear();
                } else {
                    if (equal != 1) {
                        PyObjectRef was(PyObject_Repr(root)), is(PyObject_Repr(back.get()));
                        Fail(std::string("a value came back unequal: ") + (was ? PyUnicode_AsUTF8(was.get()) : "?") +
                             " became " + (is ? PyUnicode_AsUTF8(is.get()) : "?"));
                    }
                }
            }
        } catch (const Exception& failure) {
            Require(!failure.message.empty(), "converting back failed without a message");
        }
    }
    VariantClear(&value);
    Require(!PyErr_Occurred(), "a Python error is pending");
    Require(IPyObject::LiveCount() == live, "wrappers outlived their VARIANT");
    for (size_t i = 0; i < built.objects.size(); ++i)
        Require(counts[i] < 0 || Py_REFCNT(built.objects[i]) == counts[i],
                std::string("the reference count of a ") + Py_TYPE(built.objects[i])->tp_name + " changed from " +
                    std::to_string(counts[i]) + " to " + std::to_string(Py_REFCNT(built.objects[i])));

    Py_DECREF(root);
    for (PyObject* container : built.containers) {
        if (PyList_Check(container))
            PyList_SetSlice(container, 0, PyList_GET_SIZE(container), nullptr);
        else
            PyDict_Clear(container);
        Py_DECREF(container);
    }
    for (PyObject* object : built.objects) Py_DECREF(object);
    return 0;
}
