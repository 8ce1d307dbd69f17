// The "Progress Callback" object: how a host object that implements
// IProgressCallback appears in Python, as a callable taking one text.
#pragma once

#include "errors/pyref.h"
#include "quillmere/quillmere.h"

namespace quillmere {

// The readied type, built on first use. Raises PythonException if readying fails.
PyTypeObject* GetProgressCallbackType();

// A new "Progress Callback" object holding its own reference on `sink`
// (borrowed from the caller); null with the Python error pending when the
// object cannot be allocated.
PyObject* NewProgressCallback(IProgressCallback* sink);

}  // namespace quillmere
