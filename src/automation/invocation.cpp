#include "automation/invocation.h"

#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/slot_guard.h"
#include "errors/text.h"
#include "platform/oleauto.h"

namespace quillmere {

Invocation::Invocation(size_t count) : arguments_(count) {
    for (VARIANT& argument : arguments_) VariantInit(&argument);
    VariantInit(&result_);
}

namespace {

// Whether clearing the value may release a host object, which is a call to the host.
bool MayHoldObject(const VARIANT& value) {
    const VARTYPE type = value.vt & ~VT_BYREF;
    return !(value.vt & VT_BYREF) && (type == VT_DISPATCH || type == VT_UNKNOWN || (type & VT_ARRAY));
}

void ClearAll(std::vector<VARIANT>& arguments, VARIANT& result) {
    for (VARIANT& argument : arguments) VariantClear(&argument);
    VariantClear(&result);
}

}  // namespace

Invocation::~Invocation() {
    bool objects = MayHoldObject(result_);
    for (const VARIANT& argument : arguments_) objects = objects || MayHoldObject(argument);
    if (objects) {
        // The library's own objects among them take the lock again themselves.
        const LockGivenUp unlocked;
        ClearAll(arguments_, result_);
    } else {
        ClearAll(arguments_, result_);
    }
    // Filled in only by a failure that the object describes.
    for (BSTR text : {exception_.bstrSource, exception_.bstrDescription, exception_.bstrHelpFile})
        if (text) SysFreeString(text);
}

void Invocation::SetArgument(size_t slot, PyObject* value) { PythonToVariant(value, &arguments_[slot], true); }

void Invocation::SetInOrder(size_t top, const std::vector<PyObject*>& values) {
    for (size_t k = 0; k < values.size(); ++k) SetArgument(top - k, values[k]);
}

HRESULT Invocation::Invoke(IDispatch* dispatch, DISPID member, WORD flags, bool namedPut) {
    if (!dispatch) return E_POINTER;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{arguments_.data(), namedPut ? &named : nullptr, static_cast<UINT>(arguments_.size()),
                          namedPut ? 1u : 0u};
    const bool wantsResult = !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));
    UINT argumentError = 0;
    const LockGivenUp unlocked;
    const HRESULT hr = dispatch->Invoke(member, IID_NULL, 0, flags, &parameters, wantsResult ? &result_ : nullptr,
                                        &exception_, &argumentError);
    // An object may leave its description to be filled in on request.
    if (hr == DISP_E_EXCEPTION && exception_.pfnDeferredFillIn) {
        auto fill = exception_.pfnDeferredFillIn;
        exception_.pfnDeferredFillIn = nullptr;
        fill(&exception_);
    }
    return hr;
}

PyObject* Invocation::Result() const { return VariantToPython(&result_); }

std::string Invocation::Description() const { return ToUtf8(exception_.bstrDescription); }

void SetComError(HRESULT hr) { SetRuntimeError(ComErrorText(_com_error(hr))); }

std::vector<PyObject*> KeyArguments(PyObject* key, bool sliceMeansNone) {
    if (PyTuple_CheckExact(key)) {
        const Py_ssize_t count = PyTuple_GET_SIZE(key);
        std::vector<PyObject*> items(static_cast<size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) items[static_cast<size_t>(i)] = PyTuple_GET_ITEM(key, i);
        return items;
    }
    if (sliceMeansNone && PySlice_Check(key)) return {};
    return {key};
}

}  // namespace quillmere
