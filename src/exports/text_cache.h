// Python objects made from the texts that hosts send again and again, kept for
// the next call with the same text: the compiled code of PyEval and PyExec
// (worksheet functions send one short expression per cell, and compiling it
// costs many times what running it does), and the attribute names of PyCall,
// PyGet and PySet. Only objects that never change are kept: a code object
// holds no namespace, so running a kept one is running a fresh one.
#pragma once

#include <string_view>

#include "errors/pyref.h"
#include "platform/wintypes.h"

namespace quillmere {

// `text` compiled for the start token `start` exactly as PyRun_StringFlags
// compiles it: file name "<string>", no compiler flags, the interpreter's own
// optimisation level. A text that does not compile is never kept, so it fails
// again, the same way, every time; nor is one whose compilation warns, so the
// warning is shown every time. Raises "<what> contains a NUL character." for a
// text with a NUL, PythonException for one that does not compile.
PyObjectRef CompileSource(BSTR text, int start, std::string_view what);

// The attribute name as an interned str: the text that PyObject_GetAttrString
// would be given (lone surrogates as U+FFFD), so that the lookup is the same,
// and interned, so that the interpreter's type attribute cache serves it.
// Raises "<what> contains a NUL character." for a text with a NUL.
PyObjectRef AttributeName(BSTR name, std::string_view what);

}  // namespace quillmere
