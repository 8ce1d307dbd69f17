// Python values to the host: the one rule by which a Python object becomes a
// VARIANT.
#pragma once

#include <cstdint>
#include <limits>

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// Clears `target` and fills it with the host form of `source` (borrowed; null
// or None give VT_EMPTY). Numbers, bools and text travel by value, lists as
// arrays when `listsToArrays` is set, everything else as a new IPyObject.
// On failure `target` is left VT_EMPTY.
void PythonToVariant(PyObject* source, VARIANT* target, bool listsToArrays);

// Whether a VARIANT of this exact type holds only a value (a number, a date,
// a Boolean, an error code, Empty or Null): clearing it frees nothing, it only
// becomes VT_EMPTY, which overwriting it does as well.
inline bool HoldsOnlyAValue(VARTYPE type) {
    constexpr std::uint64_t kValueTypes =
        1ull << VT_EMPTY | 1ull << VT_NULL | 1ull << VT_I2 | 1ull << VT_I4 | 1ull << VT_R4 | 1ull << VT_R8 |
        1ull << VT_CY | 1ull << VT_DATE | 1ull << VT_ERROR | 1ull << VT_BOOL | 1ull << VT_DECIMAL | 1ull << VT_I1 |
        1ull << VT_UI1 | 1ull << VT_UI2 | 1ull << VT_UI4 | 1ull << VT_I8 | 1ull << VT_UI8 | 1ull << VT_INT |
        1ull << VT_UINT;
    return type < 64 && (kValueTypes >> type & 1);
}

// What a small call mostly returns, written into `target` as PythonToVariant
// writes it: an exact float as VT_R8, an exact int that fits a LONG as VT_I4.
// False, with `target` untouched, for any other value. Writes the fields
// only, what `target` held is not cleared.
inline bool SmallNumberToVariant(PyObject* source, VARIANT* target) {
    PyTypeObject* type = Py_TYPE(source);
    if (type == &PyFloat_Type) {
        target->dblVal = PyFloat_AS_DOUBLE(source);
        target->vt = VT_R8;
        return true;
    }
    if (type != &PyLong_Type) return false;
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(source, &overflow);
    if (overflow || value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max()) return false;
    target->lVal = static_cast<LONG>(value);
    target->vt = VT_I4;
    return true;
}

// A str as a new BSTR of the same UTF-16 units, whole length. Raises "String
// is too long for a host string." for one a BSTR cannot hold.
BSTR StrToBstr(PyObject* text);

// `count` elements as a SAFEARRAY dimension counts them; raises "List is too
// long for a host array." for more than a dimension can count, or than a host
// array of VARIANTs can hold.
ULONG ArrayCount(Py_ssize_t count);

}  // namespace quillmere
