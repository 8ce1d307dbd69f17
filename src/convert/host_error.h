// quillmere.HostError: an error value of the host (a cell's #N/A, a failed
// lookup), held as its SCODE so that it goes back to the host unchanged.
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

PyTypeObject* GetHostErrorType();

// A new HostError holding `code`.
PyObject* NewHostError(SCODE code);

// Whether `object` is a HostError (the type has no subclasses), and its code.
bool IsHostError(PyObject* object);
SCODE HostErrorCode(PyObject* object);

}  // namespace quillmere
