// The binary stream under each of Python's standard text streams (their
// `buffer`): an io.BufferedIOBase that reads and writes one of the process's C
// standard streams, looked up at every call.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// A new buffer over stdin, stdout or stderr (0, 1, 2). Raises PythonException.
PyObjectRef NewCStreamBuffer(int which);

}  // namespace quillmere
