// Python values to the host: the one rule by which a Python object becomes a
// VARIANT.
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// Clears `target` and fills it with the host form of `source` (borrowed; null
// or None give VT_EMPTY). Numbers, bools and text travel by value, lists as
// arrays when `listsToArrays` is set, everything else as a new IPyObject.
// On failure `target` is left VT_EMPTY.
void PythonToVariant(PyObject* source, VARIANT* target, bool listsToArrays);

// A str as a new BSTR of the same UTF-16 units, whole length. Raises "String
// is too long for a host string." for one a BSTR cannot hold.
BSTR StrToBstr(PyObject* text);

// `count` elements as a SAFEARRAY dimension counts them; raises "List is too
// long for a host array." for more than a dimension can count.
ULONG ArrayCount(Py_ssize_t count);

}  // namespace quillmere
