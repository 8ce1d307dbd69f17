// Where error texts get traceback.format_tb from. Importing traceback costs
// more than the rest of start-up together (it brings re, tokenize, linecache,
// collections and enum), so it is imported at the first traceback instead,
// and that import must work whatever macro code has done by then to sys.path,
// sys.modules or __import__.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// Notes, with the lock held and before any macro code runs, what a later
// import of traceback needs: sys.path, __import__, the path finder and the
// modules of sys.modules as the interpreter started with them. Cheap:
// nothing is imported.
void RememberTracebackSources();

// traceback.format_tb: taken from the traceback module in sys.modules when
// it is the standard library's and its format_tb its own; otherwise from an
// import made with the remembered sys.path and __import__, with the modules
// the interpreter started with in sys.modules, and sys.modules['traceback']
// and every entry that is no module set aside, for its time. Null, with no
// error pending, when there is none to be had. Runs
// Python code: the caller holds the lock and has no error pending.
PyObjectRef LoadFormatTb() noexcept;

// formatTb(traceback), with sys.path and __import__ as the interpreter
// started with them and sys.modules' entries that are no module set aside,
// for the imports the standard modules make while they format (null with the
// error pending on failure). The caller holds the lock.
PyObjectRef FormatTb(PyObject* formatTb, PyObject* traceback) noexcept;

}  // namespace quillmere
