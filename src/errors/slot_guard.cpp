/*
 * Puts C++ failures into the interpreter's pending error, which needs the interpreter lock held;
 * messages go through one RuntimeError path.
 */
#include "errors/slot_guard.h"

namespace quillmere {

void SetRuntimeError(const std::string& message) {
    // Malformed UTF-8 becomes U+FFFD here, so a damaged message is still reported.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text) return;  // the decoder's own error stays pending
    PyErr_SetObject(PyExc_RuntimeError, text);
    Py_DECREF(text);
}

void SetSlotError(const Exception& failure) { SetRuntimeError(failure.message); }

void SetSlotError(const _com_error& failure) { SetRuntimeError(ComErrorText(failure)); }

void SetSlotOutOfMemory() { PyErr_NoMemory(); }

void SetSlotUnexpected() { SetRuntimeError("Unexpected failure inside Quillmere."); }

}  // namespace quillmere
