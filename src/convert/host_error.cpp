/*
 * Defines the Python type quillmere.HostError, a read-only value holding one 32-bit error code.
 * The static type is set up when GetHostErrorType is first called, and NewHostError goes through
 * that call. Code from the host and code given in Python end in the same unsigned form, on which
 * comparison, hashing, repr and pickling all rest.
 */
#include "convert/host_error.h"

#include <cstdio>

#include "errors/static_type.h"

namespace quillmere {

namespace {

struct HostError {
    PyObject_HEAD
    // As the host writes it in hexadecimal: 0x800A07FA, never a negative number.
    std::uint32_t code;
};

PyTypeObject hostErrorType;
bool hostErrorTypeReady = false;

// Casts without checking, so `self` must be a HostError.
std::uint32_t CodeOf(PyObject* self) { return reinterpret_cast<HostError*>(self)->code; }

PyObject* HostErrorNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"code", nullptr};
    PyObject* number = nullptr;
    // Accepts subclasses of int too, so True gives code 1.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!:HostError", const_cast<char**>(keywords), &PyLong_Type,
                                     &number))
        return nullptr;
    // The signed form a host may print (-2146826246) is the same code.
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (value == -1 && PyErr_Occurred()) return nullptr;
    if (overflow || value < -0x80000000LL || value > 0xFFFFFFFFLL) {
        PyErr_SetString(PyExc_ValueError, "HostError code must fit in 32 bits.");
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    // The cast wraps modulo 2**32: -2146826246 becomes 0x800A07FA, equal to the object made from
    // the unsigned form.
    if (self) reinterpret_cast<HostError*>(self)->code = static_cast<std::uint32_t>(value);
    return self;
}

PyObject* HostErrorRepr(PyObject* self) {
    char text[32];
    std::snprintf(text, sizeof text, "HostError(0x%08X)", static_cast<unsigned>(CodeOf(self)));
    return PyUnicode_FromString(text);
}

Py_hash_t HostErrorHash(PyObject* self) {
    // The hash of the equal int would be as good; -1 is reserved for errors.
    const Py_hash_t hash = static_cast<Py_hash_t>(CodeOf(self));
    // Only where Py_hash_t has 32 bits can a code, 0xFFFFFFFF, come out as -1.
    return hash == -1 ? -2 : hash;
}

PyObject* HostErrorRichCompare(PyObject* self, PyObject* other, int op) {
    // Ordering is not supported, and a HostError does not equal a plain int of the same code.
    if (!IsHostError(other) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    const bool equal = CodeOf(self) == CodeOf(other);
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

PyObject* HostErrorReduce(PyObject* self, PyObject*) {
    // Copying and unpickling call the type again with the code, passed unsigned so that high codes
    // stay positive.
    return Py_BuildValue("O(k)", Py_TYPE(self), static_cast<unsigned long>(CodeOf(self)));
}

PyObject* HostErrorGetCode(PyObject* self, void*) { return PyLong_FromUnsignedLong(CodeOf(self)); }

PyMethodDef hostErrorMethods[] = {
    {"__reduce__", HostErrorReduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// With no setter the code cannot change, so an object's hash holds while it is a dict key.
PyGetSetDef hostErrorGetSet[] = {
    {"code", HostErrorGetCode, nullptr, "The host's error code (SCODE), as a non-negative int.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* GetHostErrorType() {
    if (hostErrorTypeReady) return &hostErrorType;
    InitStaticType(hostErrorType, "quillmere.HostError", sizeof(HostError));
    hostErrorType.tp_doc = "HostError(code): an error value of the host, such as a cell's #N/A.";
    hostErrorType.tp_repr = HostErrorRepr;
    hostErrorType.tp_hash = HostErrorHash;
    hostErrorType.tp_richcompare = HostErrorRichCompare;
    hostErrorType.tp_methods = hostErrorMethods;
    hostErrorType.tp_getset = hostErrorGetSet;
    hostErrorType.tp_new = HostErrorNew;
    return ReadyStaticType(hostErrorType, hostErrorTypeReady);
}

PyObject* NewHostError(SCODE code) {
    // Skips HostErrorNew and its range check, which an SCODE does not need. The new object's code
    // is not initialised until set below. A null return must be handled by the caller.
    HostError* object = PyObject_New(HostError, GetHostErrorType());
    if (!object) return nullptr;
    object->code = static_cast<std::uint32_t>(code);
    return reinterpret_cast<PyObject*>(object);
}

// Before the type is ready no HostError can exist, so false is the right answer. Subclasses do not
// count.
bool IsHostError(PyObject* object) { return hostErrorTypeReady && Py_IS_TYPE(object, &hostErrorType); }

// Gives the signed form back, 0x800A07FA as -2146826246. Call it only after IsHostError has said
// yes.
SCODE HostErrorCode(PyObject* object) { return static_cast<SCODE>(CodeOf(object)); }

}  // namespace quillmere
