// Calls with Python's arguments: keywords as named arguments, out parameters
// passed by reference and handed back with the result; and puts, with the
// value as the named DISPID_PROPERTYPUT argument.
#include "automation/com_error.h"
#include "automation/invocation.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/text.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

automation::OleString Widened(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (!data) throw PythonException();
    BstrHolder wide(ToBstr(std::string_view(data, static_cast<size_t>(size))));
    return automation::OleString(wide.view());
}

// The id the member gives its parameter `keyword`, DISPID_UNKNOWN when it has
// none of that name. The type information is asked first, then the object:
// its answer is what counts at run time.
DISPID KeywordId(IDispatch* dispatch, MemberSignature& signature, PyObject* keyword) {
    if (!signature.keywordIds) signature.keywordIds = Check(PyDict_New());
    if (PyObject* known = PyDict_GetItemWithError(signature.keywordIds, keyword))
        return static_cast<DISPID>(PyLong_AsLong(known));
    if (PyErr_Occurred()) throw PythonException();
    automation::OleString wide = Widened(keyword);
    LPOLESTR names[2] = {signature.wideName.data(), wide.data()};
    DISPID ids[2] = {DISPID_UNKNOWN, DISPID_UNKNOWN};
    {
        const LockGivenUp unlocked;
        if (!signature.info || FAILED(foreign::GetIDsOfNames(signature.info.get(), names, 2, ids)) || ids[1] == DISPID_UNKNOWN) {
            ids[1] = DISPID_UNKNOWN;
            if (FAILED(foreign::GetIDsOfNames(dispatch, IID_NULL, names, 2, 0, ids))) ids[1] = DISPID_UNKNOWN;
        }
    }
    if (ids[1] == DISPID_UNKNOWN) return DISPID_UNKNOWN;
    PyObjectRef id(Check(PyLong_FromLong(ids[1])));
    Check(PyDict_SetItem(signature.keywordIds, keyword, id.get()));
    return ids[1];
}

// One positional argument slot, in Python's order.
struct Slot {
    PyObject* value;           // null for an out parameter left out
    const Parameter* declared; // null beyond the declared parameters
    int pythonIndex;
};

// Python passes the [in] and [in, out] parameters and may leave out the
// [out]-only ones: those get a place of their own to be written to. Passing
// every parameter passes the out-only ones too.
std::vector<Slot> LayOut(const MemberSignature& signature, PyObject* const* args, size_t given) {
    std::vector<Slot> slots;
    slots.reserve(given + signature.parameters.size());
    const bool everyOne = given >= signature.parameters.size();
    size_t next = 0;
    for (const Parameter& parameter : signature.parameters) {
        if (!everyOne && parameter.IsOutOnly()) {
            slots.push_back({nullptr, &parameter, -1});
            continue;
        }
        if (next == given) break;
        slots.push_back({args[next], &parameter, static_cast<int>(next)});
        ++next;
    }
    for (; next < given; ++next) slots.push_back({args[next], nullptr, static_cast<int>(next)});
    return slots;
}

// Most calls name few keywords: their ids are kept on the stack.
class NamedIds {
public:
    void push_back(DISPID id) {
        if (size_ < kInline) {
            inline_[size_++] = id;
            return;
        }
        if (more_.empty()) more_.assign(inline_, inline_ + kInline);
        more_.push_back(id);
        ++size_;
    }
    const DISPID* data() const { return size_ <= kInline ? inline_ : more_.data(); }
    size_t size() const { return size_; }

private:
    static constexpr size_t kInline = 8;
    DISPID inline_[kInline];
    std::vector<DISPID> more_;
    size_t size_ = 0;
};

}  // namespace

void NameSignature(MemberSignature& signature, const char* name) {
    signature.name = name;
    BstrHolder wide(ToBstr(name));
    signature.wideName.assign(wide.view());
}

PyObject* CallMember(IDispatch* dispatch, DISPID member, WORD flags, MemberSignature& signature,
                     PyObject* const* args, size_t given, PyObject* keywordNames) {
    // Every keyword is resolved before anything is invoked: one the member
    // lacks stops the call.
    const size_t named = keywordNames ? static_cast<size_t>(PyTuple_GET_SIZE(keywordNames)) : 0;
    NamedIds namedIds;
    for (size_t j = 0; j < named; ++j) {
        PyObject* keyword = PyTuple_GET_ITEM(keywordNames, j);
        const DISPID id = KeywordId(dispatch, signature, keyword);
        if (id == DISPID_UNKNOWN) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.name.c_str(),
                         keyword);
            return nullptr;
        }
        namedIds.push_back(id);
    }
    std::vector<Slot> slots;
    if (signature.hasOut) slots = LayOut(signature, args, given);
    const size_t positional = signature.hasOut ? slots.size() : given, count = named + positional;

    Invocation call(count);
    // Named ones first, in rgvarg[0] up; the positional ones after them, reversed.
    for (size_t j = 0; j < named; ++j) call.SetArgument(j, args[given + j]);
    bool byReference = false;
    for (size_t k = 0; k < positional; ++k) {
        const size_t slot = count - 1 - k;
        if (!signature.hasOut) {
            call.SetArgument(slot, args[k]);
            continue;
        }
        const Slot& argument = slots[k];
        if (argument.declared && argument.declared->IsOut()) {
            const VARTYPE declared = argument.declared->referred;
            call.SetByReference(slot, argument.value, declared == VT_EMPTY ? VARTYPE{VT_VARIANT} : declared);
            byReference = true;
        } else {
            call.SetArgument(slot, argument.value);
        }
    }
    if (named) call.SetNamed(namedIds.data(), namedIds.size());
    if (const HRESULT hr = call.Invoke(dispatch, member, flags); FAILED(hr)) {
        // The blamed argument by its place in the Python call.
        std::vector<int> pythonIndex(count, -1);
        for (size_t j = 0; j < named; ++j) pythonIndex[j] = static_cast<int>(given + j);
        for (size_t k = 0; k < positional; ++k)
            pythonIndex[count - 1 - k] = signature.hasOut ? slots[k].pythonIndex : static_cast<int>(k);
        call.Fail(hr, pythonIndex);
        return nullptr;
    }
    return byReference ? call.ResultWithOutValues(signature.hasResult) : call.Result();
}

PyObject* CallMember(IDispatch* dispatch, DISPID member, WORD flags, MemberSignature& signature, PyObject* args,
                     PyObject* keywords) {
    const size_t given = static_cast<size_t>(PyTuple_GET_SIZE(args));
    if (!keywords || PyDict_GET_SIZE(keywords) == 0)
        return CallMember(dispatch, member, flags, signature, &PyTuple_GET_ITEM(args, 0), given, nullptr);
    std::vector<PyObject*> values(&PyTuple_GET_ITEM(args, 0), &PyTuple_GET_ITEM(args, 0) + given);
    PyObjectRef names(Check(PyTuple_New(PyDict_GET_SIZE(keywords))));
    Py_ssize_t position = 0, next = 0;
    PyObject *keyword = nullptr, *value = nullptr;
    while (PyDict_Next(keywords, &position, &keyword, &value)) {
        PyTuple_SET_ITEM(names.get(), next++, Py_NewRef(keyword));
        values.push_back(value);
    }
    return CallMember(dispatch, member, flags, signature, values.data(), given, names.get());
}

int PutMember(IDispatch* dispatch, DISPID putId, DISPID putRefId, const std::vector<PyObject*>& indices,
              PyObject* value) {
    const size_t count = indices.size() + 1;
    Invocation call(count);
    call.SetArgument(0, value);
    call.SetInOrder(count - 1, indices);
    const bool byReference = putRefId != DISPID_UNKNOWN && (putId == DISPID_UNKNOWN || call.HoldsObject(0));
    HRESULT hr = call.Invoke(dispatch, byReference ? putRefId : putId,
                             byReference ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, true);
    // A member known only by name may take an object by value after all.
    if (byReference && hr == DISP_E_MEMBERNOTFOUND && putId != DISPID_UNKNOWN)
        hr = call.Invoke(dispatch, putId, DISPATCH_PROPERTYPUT, true);
    if (FAILED(hr)) {
        // rgvarg[0] is the value, after the indices.
        std::vector<int> pythonIndex(count);
        pythonIndex[0] = static_cast<int>(indices.size());
        for (size_t k = 0; k < indices.size(); ++k) pythonIndex[count - 1 - k] = static_cast<int>(k);
        call.Fail(hr, pythonIndex);
        return -1;
    }
    return 0;
}

}  // namespace quillmere
