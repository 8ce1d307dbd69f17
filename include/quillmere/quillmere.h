// Quillmere's exports: what a macro host calls to use the embedded Python
// interpreter. Every export takes text as BSTRs and values as VARIANT pointers,
// writes its result into the caller's VARIANT (always the last argument), and
// returns S_OK or DISP_E_EXCEPTION with the thread's error object describing the
// failure (read it with GetErrorInfo).
//
// An optional VARIANT argument is omitted by passing VT_ERROR holding
// DISP_E_PARAMNOTFOUND, as Visual Basic for Applications does.
#pragma once

#include "platform/oleauto.h"

#define QUILLMERE_API extern "C" __attribute__((visibility("default")))

// Evaluates an expression in the given namespaces (both default to __main__'s
// dictionary). A non-empty path first replaces sys.path (entries split at ";").
QUILLMERE_API HRESULT WINAPI PyEval(BSTR expression, VARIANT* locals, VARIANT* globals, BSTR path,
                                    VARIANT* result);
// Executes one statement (which may be compound) as the interactive prompt does:
// the value of an expression statement is printed.
QUILLMERE_API HRESULT WINAPI PyExec(BSTR code, VARIANT* locals, VARIANT* globals, BSTR path);
// Replaces sys.path with the entries of the text, split at ";"; "" gives [''].
QUILLMERE_API HRESULT WINAPI PySetPath(BSTR path);
// Imports a module and, when the first byte of *reload is not zero, reloads it.
QUILLMERE_API HRESULT WINAPI PyModule(BSTR name, VARIANT_BOOL* reload, BSTR path, VARIANT* result);
