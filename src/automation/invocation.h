// One IDispatch::Invoke made on behalf of Python code: the arguments converted
// from Python, the result converted back, and everything passed and received
// given back afterwards, on every path.
#pragma once

#include <string>
#include <vector>

#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

class Invocation {
public:
    // `count` argument slots, each an empty VARIANT.
    explicit Invocation(size_t count);
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
    ~Invocation();

    // Fills rgvarg[slot] (the reverse of the Python order) from a Python value;
    // lists travel as arrays.
    void SetArgument(size_t slot, PyObject* value);
    // Fills the slots from rgvarg[top] down with `values` in their Python
    // order: values[k] goes to rgvarg[top - k].
    void SetInOrder(size_t top, const std::vector<PyObject*>& values);

    // Calls `member`. A put passes rgvarg[0] as the named DISPID_PROPERTYPUT
    // argument when `namedPut` is set; only reads and method calls receive a result.
    HRESULT Invoke(IDispatch* dispatch, DISPID member, WORD flags, bool namedPut = false);

    // The result as a new Python reference (null with the error pending).
    PyObject* Result() const;
    // The object's own description of its failure; empty when it gave none.
    std::string Description() const;

private:
    std::vector<VARIANT> arguments_;
    VARIANT result_;
    EXCEPINFO exception_{};
};

// Reads `member` with DISPATCH_PROPERTYGET and no arguments, as an
// Invocation of none and its Result() do in a slot: a new reference, or null
// with the Python error pending (RuntimeError with the system's text for a
// failed call, what GuardSlot sets for a result it cannot convert).
PyObject* ReadWithoutArguments(IDispatch* dispatch, DISPID member) noexcept;

// Sets RuntimeError with the system's text for `hr`.
void SetComError(HRESULT hr);

// The arguments that a subscript key stands for: the items of a tuple (exact
// type), none for a slice when `sliceMeansNone`, else the key itself.
std::vector<PyObject*> KeyArguments(PyObject* key, bool sliceMeansNone);

}  // namespace quillmere
