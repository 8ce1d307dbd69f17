/*
 * Turns a failed COM status, with whatever the EXCEPINFO says of it, into a pending Python
 * exception. SetComError picks the message, makes an instance of the class that GetComErrorType
 * caches, hangs the details on it as attributes and sets it as the current error. The helpers turn
 * texts and statuses into Python objects, and a null result from the interpreter becomes a C++
 * exception that SetComError catches and reports as a plain RuntimeError.
 */
#include "automation/com_error.h"

#include "errors/exception.h"
#include "errors/slot_guard.h"
#include "errors/text.h"
#include "platform/comsupport.h"

namespace quillmere {

namespace {

PyObject* comErrorType = nullptr;

// A status that a server gave as a 16-bit code, as the system maps it: into
// the interface facility's range above its reserved codes.
HRESULT FromWCode(WORD code) {
    constexpr HRESULT first = static_cast<HRESULT>(0x80040200), last = static_cast<HRESULT>(0x8004FFFF);
    // 1004 (0x3EC) becomes 0x800405EC. 0xFDFF lands exactly on 0x8004FFFF; one more would carry
    // into the facility bits, so larger codes are held there.
    return code >= 0xFE00 ? last : first + code;
}

PyObject* TextOrNone(BSTR text) {
    if (!text) return Py_NewRef(Py_None);
    const std::string utf8 = ToUtf8(text);
    return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
}

// Through ULONG first, so that the sign is not extended where unsigned long has 64 bits:
// 0x80020009 reads as 2147614729, not as a negative number.
PyObject* Unsigned(HRESULT hr) { return PyLong_FromUnsignedLong(static_cast<unsigned long>(static_cast<ULONG>(hr))); }

// Takes over the reference to `value`, which may be null when making it failed: Check then throws.
void SetAttribute(PyObject* error, const char* name, PyObject* value) {
    PyObjectRef held(Check(value));
    Check(PyObject_SetAttrString(error, name, held.get()));
}

void FreeTexts(EXCEPINFO& exception) {
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    exception = EXCEPINFO{};
}

}  // namespace

PyObject* GetComErrorType() {
    if (comErrorType) return comErrorType;
    PyObjectRef members(Check(PyDict_New()));
    PyObjectRef doc(Check(PyUnicode_FromString(
        "A host object's call, read or write failed. hresult is the status; scode, description, source, helpfile "
        "and helpcontext are what the object said of its failure (None where it said nothing); argerr is the "
        "position of the argument it blamed, or None.")));
    Check(PyDict_SetItemString(members.get(), "__doc__", doc.get()));
    // Defaults on the class, so an attribute that SetComError leaves unset on an instance reads as
    // None.
    for (const char* name : {"hresult", "scode", "description", "source", "helpfile", "helpcontext", "argerr"})
        Check(PyDict_SetItemString(members.get(), name, Py_None));
    comErrorType = Check(PyErr_NewException("quillmere.ComError", PyExc_RuntimeError, members.get()));
    return comErrorType;
}

void SetComError(HRESULT hr, EXCEPINFO& exception, int argumentError) {
    // Frees the texts on every way out, a throw included; until then they can still be read below.
    struct Freed {
        EXCEPINFO& exception;
        ~Freed() { FreeTexts(exception); }
    } const freed{exception};
    const bool described = hr == DISP_E_EXCEPTION;
    HRESULT scode = exception.scode;
    // A server fills in either scode or wCode; the 16-bit code counts only when scode is 0.
    if (described && scode == 0 && exception.wCode != 0) scode = FromWCode(exception.wCode);
    const bool hasDescription = described && exception.bstrDescription && SysStringLen(exception.bstrDescription);
    // The server's own words when it gave some; else the system's for the
    // most telling status there is.
    const std::string text = hasDescription ? ToUtf8(exception.bstrDescription)
                                            : ComErrorText(_com_error(described && scode ? scode : hr));
    try {
        PyObjectRef message(Check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
        PyObjectRef error(Check(PyObject_CallOneArg(GetComErrorType(), message.get())));
        SetAttribute(error.get(), "hresult", Unsigned(hr));
        if (described) {
            SetAttribute(error.get(), "scode", Unsigned(scode));
            SetAttribute(error.get(), "description", TextOrNone(exception.bstrDescription));
            SetAttribute(error.get(), "source", TextOrNone(exception.bstrSource));
            SetAttribute(error.get(), "helpfile", TextOrNone(exception.bstrHelpFile));
            SetAttribute(error.get(), "helpcontext", PyLong_FromUnsignedLong(exception.dwHelpContext));
        }
        // 0 is a real position, the first argument; only negative values mean none.
        if (argumentError >= 0) SetAttribute(error.get(), "argerr", PyLong_FromLong(argumentError));
        PyErr_SetObject(GetComErrorType(), error.get());
    } catch (const Exception& failure) {
        // The error could not be made: the failure is still reported, in words.
        SetRuntimeError(text + "\n" + failure.message);
    }
}

void SetComError(HRESULT hr) {
    EXCEPINFO none{};
    SetComError(hr, none);
}

}  // namespace quillmere
