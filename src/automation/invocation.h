// One IDispatch::Invoke made on behalf of Python code: the arguments converted
// from Python, the result converted back, and everything passed and received
// given back afterwards, on every path.
#pragma once

#include <string>
#include <vector>

#include "automation/members.h"
#include "errors/pyref.h"
#include "platform/oaidl.h"

namespace quillmere {

// How calls and reads are made: a client that cannot tell a method from a
// property asks for either, as late-binding clients do.
inline constexpr WORD kCallOrRead = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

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
    // Passes rgvarg[slot] by reference to a value of type `referred` that
    // starts as `value` (converted), or empty for none. Its value after the
    // call is one of OutValues().
    void SetByReference(size_t slot, PyObject* value, VARTYPE referred);
    // The first `count` slots are named arguments with these ids, which the
    // caller keeps until the call is made.
    void SetNamed(const DISPID* ids, size_t count) {
        named_ = ids;
        namedCount_ = static_cast<UINT>(count);
    }
    // Whether the value in rgvarg[slot] is an object (for a put by reference).
    bool HoldsObject(size_t slot) const;

    // Calls `member`. A put passes rgvarg[0] as the named DISPID_PROPERTYPUT
    // argument when `namedPut` is set (and no other names are); only reads
    // and method calls receive a result.
    HRESULT Invoke(IDispatch* dispatch, DISPID member, WORD flags, bool namedPut = false);

    // The result as a new Python reference (null with the error pending).
    PyObject* Result() const;
    // The result followed by the values passed by reference, as a call with
    // out parameters gives them: a tuple, or the one value alone.
    PyObject* ResultWithOutValues(bool hasResult) const;
    // Sets ComError for the failed `hr`, with what the object said, the blamed
    // argument given in Python's order through `pythonIndex` (rgvarg slot to
    // index; -1 for none).
    void Fail(HRESULT hr, const std::vector<int>& pythonIndex = {});
    // The object's own description of its failure; empty when it gave none.
    std::string Description() const;

private:
    std::vector<VARIANT> arguments_;
    std::vector<VARIANT> referred_;  // reserved once: slots point into it
    const DISPID* named_ = nullptr;
    UINT namedCount_ = 0;
    VARIANT result_;
    EXCEPINFO exception_{};
    UINT argumentError_ = 0;
};

// Reads `member` with kCallOrRead and no arguments, as an Invocation of none
// and its Result() do in a slot: a new reference, or null with the Python
// error pending (ComError for a failed call, what GuardSlot sets for a result
// it cannot convert).
PyObject* ReadWithoutArguments(IDispatch* dispatch, DISPID member) noexcept;
// The same with `flags`. When `refused` is given, a failure that says the
// member is no property to read (member not found, arguments wanted) sets no
// error: it is stored there, and null returned.
PyObject* ReadWithoutArguments(IDispatch* dispatch, DISPID member, WORD flags, HRESULT* refused) noexcept;

// The arguments that a subscript key stands for: the items of a tuple (exact
// type), none for a slice when `sliceMeansNone`, else the key itself.
std::vector<PyObject*> KeyArguments(PyObject* key, bool sliceMeansNone);

// Calls or reads `member` with Python's arguments as a vector call passes
// them: `count` positional ones, then one for each name in `keywordNames` (a
// tuple, or null). Keywords become named arguments, out parameters come back
// with the result. Raises the library's exceptions; null with the Python
// error pending for a failure of the call.
PyObject* CallMember(IDispatch* dispatch, DISPID member, WORD flags, MemberSignature& signature,
                     PyObject* const* args, size_t count, PyObject* keywordNames);
// The same with a tuple and a dictionary (or null) of keywords.
PyObject* CallMember(IDispatch* dispatch, DISPID member, WORD flags, MemberSignature& signature, PyObject* args,
                     PyObject* keywords);

// Assigns `value` to `member` with `indices`: the value as the named
// DISPID_PROPERTYPUT argument, the indices positional in their order. A put
// by reference when the member has only that, or has both and the value is
// an object. 0, or -1 with the Python error pending.
int PutMember(IDispatch* dispatch, DISPID putId, DISPID putRefId, const std::vector<PyObject*>& indices,
              PyObject* value);

}  // namespace quillmere
