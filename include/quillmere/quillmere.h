// Quillmere's exports: what a macro host calls to use the embedded Python
// interpreter. Every export takes text as BSTRs and values as VARIANT pointers,
// writes its result into the caller's VARIANT (always the last argument: the
// value it held is cleared then, and on failure it is left alone), and
// returns S_OK or DISP_E_EXCEPTION with the thread's error object describing the
// failure (read it with GetErrorInfo).
//
// An optional VARIANT argument is omitted by passing VT_ERROR holding
// DISP_E_PARAMNOTFOUND, as Visual Basic for Applications does.
#pragma once

#include "platform/oleauto.h"
#include "quillmere/progress.h"

#ifdef _WIN32
// The DLL's exports are named by its .def file; a host sees plain declarations.
#define QUILLMERE_API extern "C"
#else
#define QUILLMERE_API extern "C" __attribute__((visibility("default")))
#endif

// Evaluates an expression in the given namespaces (both default to __main__'s
// dictionary). A non-empty path first replaces sys.path (entries split at ";").
QUILLMERE_API HRESULT WINAPI PyEval(BSTR expression, VARIANT* locals, VARIANT* globals, BSTR path,
                                    VARIANT* result);
// Executes one statement (which may be compound) as the interactive prompt does:
// the value of an expression statement is printed, and a compound statement on
// one line needs a final line feed. More statements: exec(text), or a module.
QUILLMERE_API HRESULT WINAPI PyExec(BSTR code, VARIANT* locals, VARIANT* globals, BSTR path);
// Replaces sys.path with the entries of the text, split at ";"; "" gives [''].
QUILLMERE_API HRESULT WINAPI PySetPath(BSTR path);
// Imports a module and, when the first byte of *reload is not zero, reloads it.
QUILLMERE_API HRESULT WINAPI PyModule(BSTR name, VARIANT_BOOL* reload, BSTR path, VARIANT* result);

// Builds a tuple from a one-dimensional host array of VARIANTs.
QUILLMERE_API HRESULT WINAPI PyTuple(SAFEARRAY** array, VARIANT* result);
// Builds a dict from key, value, key, value... or from rows of key and value.
QUILLMERE_API HRESULT WINAPI PyDict(SAFEARRAY** array, VARIANT* result);
// Converts a value into Python and straight back; the one export that returns
// Python lists as host arrays (1-based, nested lists as arrays of arrays).
QUILLMERE_API HRESULT WINAPI PyConvert(VARIANT* value, VARIANT* result);
QUILLMERE_API HRESULT WINAPI PyGet(VARIANT* object, BSTR name, VARIANT* result);
QUILLMERE_API HRESULT WINAPI PySet(VARIANT* object, BSTR name, VARIANT* value);
QUILLMERE_API HRESULT WINAPI PyGetItem(VARIANT* object, VARIANT* key, VARIANT* result);
QUILLMERE_API HRESULT WINAPI PySetItem(VARIANT* object, VARIANT* key, VARIANT* value);
// Calls a function of the builtins module. The positional arguments, when
// given, must be a tuple (make one with PyTuple), the keyword arguments a dict.
QUILLMERE_API HRESULT WINAPI PyBuiltin(BSTR name, VARIANT* args, VARIANT* kwargs, VARIANT* result);
// Calls a method of a Python object. Only the lowest byte of `console` is read.
QUILLMERE_API HRESULT WINAPI PyCall(VARIANT* object, BSTR name, VARIANT* args, VARIANT* kwargs,
                                    VARIANT_BOOL console, VARIANT* result);


// Shows the console (a nonzero *show: the process gets one if it has none, its
// Close command is disabled and it comes to the front) or frees it (zero).
// Python's streams are not rebound: PyCall's console mode does that. Always S_OK
// but for a null `show`.
QUILLMERE_API HRESULT WINAPI PyShowConsole(LONG* show);
