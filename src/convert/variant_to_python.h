// Host values into Python: the one rule by which a VARIANT becomes a Python object.
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// A new reference to the Python form of `value`, which stays the caller's and
// is never changed. Raises the library's exceptions for values that cannot be
// converted; returns null with the Python error pending only when the
// interpreter cannot allocate a number.
PyObject* VariantToPython(const VARIANT* value);

// The same, raising PythonException for a null result.
PyObjectRef ToPython(const VARIANT* value);

// A value of type `vt` (no VT_BYREF or VT_ARRAY) stored at `at`: a VARIANT's
// data, what a reference points to, or an element of a typed array.
PyObject* ScalarToPython(VARTYPE vt, const void* at);

// An array element of type `vt`: VT_VARIANT or one that ScalarToPython takes.
PyObject* ElementToPython(VARTYPE vt, const void* element);

// A BSTR's whole text as a str: every UTF-16 unit, embedded NULs and lone
// surrogates included; a null BSTR is "".
PyObject* BstrToPython(BSTR text);

}  // namespace quillmere
