// quillmere.ComError: what a failed call, read or write of a host object
// raises, with the status, what the object said of its failure, and which
// argument it blamed.
#pragma once

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// The exception class, a subclass of RuntimeError, made on first use and kept
// for the life of the process. Throws PythonException when it cannot be made.
PyObject* GetComErrorType();

// Sets ComError for `hr`, taking over what the EXCEPINFO holds (its texts are
// freed and its fields zeroed). `argumentError` is the Python-order index of
// the argument the object blamed, or -1 for none. Called with the lock held;
// a deferred fill-in must already have run.
void SetComError(HRESULT hr, EXCEPINFO& exception, int argumentError = -1);

// Sets ComError for a status without any description from the object.
void SetComError(HRESULT hr);

}  // namespace quillmere
