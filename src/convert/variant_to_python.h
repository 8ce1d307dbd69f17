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

// A BSTR's whole text as a str: every UTF-16 unit, embedded NULs and lone
// surrogates included; a null BSTR is "".
PyObject* BstrToPython(BSTR text);

}  // namespace quillmere
