// The owning handle for one Python reference, and the check that turns a failed
// C API result into a PythonException on the line that produced it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace quillmere {

class PyObjectRef {
public:
    PyObjectRef() noexcept = default;
    // Takes over a new reference, without incrementing the count.
    explicit PyObjectRef(PyObject* owned) noexcept : object_(owned) {}
    PyObjectRef(const PyObjectRef& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
    PyObjectRef(PyObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyObjectRef& operator=(const PyObjectRef& other) noexcept {
        // Increment first, so that assigning a holder of the same object keeps it alive.
        Py_XINCREF(other.object_);
        PyObject* old = std::exchange(object_, other.object_);
        Py_XDECREF(old);
        return *this;
    }
    PyObjectRef& operator=(PyObjectRef&& other) noexcept {
        PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
        Py_XDECREF(old);
        return *this;
    }
    ~PyObjectRef() { Py_XDECREF(object_); }

    // Takes a new reference on a borrowed object.
    static PyObjectRef Borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return PyObjectRef(borrowed);
    }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference over to the caller.
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }

private:
    PyObject* object_ = nullptr;
};

// Raises PythonException for the interpreter's pending error.
[[noreturn]] void ThrowPythonException();

// Raise PythonException when a C API call returned null, or a negative status.
// Inline: conversions check every element they make.
inline PyObject* Check(PyObject* result) {
    if (!result) ThrowPythonException();
    return result;
}
inline int Check(int status) {
    if (status < 0) ThrowPythonException();
    return status;
}

}  // namespace quillmere
