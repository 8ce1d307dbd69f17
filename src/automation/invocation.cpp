#include "automation/invocation.h"

#include "automation/com_error.h"

#include "convert/python_to_variant.h"
#include "convert/variant_to_python.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/slot_guard.h"
#include "errors/text.h"
#include "platform/oleauto.h"
#include "platform/foreign_calls.h"

namespace quillmere {

namespace {

// Whether clearing the value may release a host object, which is a call to the host.
bool MayHoldObject(const VARIANT& value) {
    const VARTYPE type = value.vt & ~VT_BYREF;
    return !(value.vt & VT_BYREF) && (type == VT_DISPATCH || type == VT_UNKNOWN || (type & VT_ARRAY));
}

void ClearAll(VARIANT* arguments, size_t count, VARIANT& result) {
    for (size_t k = 0; k < count; ++k) VariantClear(&arguments[k]);
    VariantClear(&result);
}

// Gives back what the arguments and the result hold.
void Clear(VARIANT* arguments, size_t count, VARIANT& result) {
    // Most calls read a property into a number: nothing to clear.
    if (count == 0 && HoldsOnlyAValue(result.vt)) return;
    bool objects = MayHoldObject(result);
    for (size_t k = 0; k < count; ++k) objects = objects || MayHoldObject(arguments[k]);
    if (objects) {
        // The library's own objects among them take the lock again themselves.
        const LockGivenUp unlocked;
        ClearAll(arguments, count, result);
    } else {
        ClearAll(arguments, count, result);
    }
}

// Filled in only by a failure that the object describes.
bool HasTexts(const EXCEPINFO& exception) {
    return exception.bstrSource || exception.bstrDescription || exception.bstrHelpFile;
}

void FreeTexts(EXCEPINFO& exception) {
    for (BSTR text : {exception.bstrSource, exception.bstrDescription, exception.bstrHelpFile})
        if (text) SysFreeString(text);
}

// An object may leave its description to be filled in on request. Called with
// the lock given up: the object's function is the host's code.
void FillInDeferred(HRESULT hr, EXCEPINFO& exception) {
    if (hr == DISP_E_EXCEPTION && exception.pfnDeferredFillIn) {
        auto fill = exception.pfnDeferredFillIn;
        exception.pfnDeferredFillIn = nullptr;
        fill(&exception);
    }
}

PyObject* ResultToPython(const VARIANT& result) {
    // What a host returns most, made as the general conversion makes it, less
    // its tests for references and arrays.
    switch (result.vt) {
        case VT_R8:
            return PyFloat_FromDouble(result.dblVal);
        case VT_I4:
            return PyLong_FromLong(result.lVal);
        case VT_BSTR:
            return BstrToPython(result.bstrVal);
        default:
            return VariantToPython(&result);
    }
}

// A result that holds something to give back, however its conversion ends.
PyObject* HeldResultToPython(HRESULT hr, VARIANT& result, EXCEPINFO& exception) {
    struct Held {
        VARIANT& value;
        ~Held() { Clear(nullptr, 0, value); }
    } const held{result};
    if (FAILED(hr)) {
        SetComError(hr, exception);
        return nullptr;
    }
    if (HasTexts(exception)) FreeTexts(exception);
    return ResultToPython(result);
}

}  // namespace

Invocation::Invocation(size_t count) : arguments_(count) {
    for (VARIANT& argument : arguments_) VariantInit(&argument);
    VariantInit(&result_);
}

Invocation::~Invocation() {
    // A slot passed by reference points into referred_, which holds the value.
    for (VARIANT& argument : arguments_)
        if (argument.vt & VT_BYREF) VariantInit(&argument);
    Clear(arguments_.data(), arguments_.size(), result_);
    if (!referred_.empty()) {
        const LockGivenUp unlocked;
        for (VARIANT& value : referred_) VariantClear(&value);
    }
    if (HasTexts(exception_)) FreeTexts(exception_);
}

void Invocation::SetArgument(size_t slot, PyObject* value) { PythonToVariant(value, &arguments_[slot], true); }

void Invocation::SetByReference(size_t slot, PyObject* value, VARTYPE referred) {
    if (referred_.empty()) referred_.reserve(arguments_.size());
    VARIANT& held = referred_.emplace_back();
    VariantInit(&held);
    if (value) {
        PythonToVariant(value, &held, true);
        // A value of another type goes as a VARIANT, for the object to coerce.
        if (held.vt != referred) referred = VT_VARIANT;
    } else if (referred != VT_VARIANT) {
        held.vt = referred;  // zeroed: a null string or object, a zero number
    }
    VARIANT& argument = arguments_[slot];
    if (referred == VT_VARIANT) {
        argument.vt = VT_BYREF | VT_VARIANT;
        argument.pvarVal = &held;
    } else {
        // Every member of the value union starts at the same place.
        argument.vt = static_cast<VARTYPE>(VT_BYREF | referred);
        argument.byref = &held.llVal;
    }
}

bool Invocation::HoldsObject(size_t slot) const {
    const VARTYPE type = arguments_[slot].vt;
    return type == VT_DISPATCH || type == VT_UNKNOWN;
}

void Invocation::SetInOrder(size_t top, const std::vector<PyObject*>& values) {
    for (size_t k = 0; k < values.size(); ++k) SetArgument(top - k, values[k]);
}

HRESULT Invocation::Invoke(IDispatch* dispatch, DISPID member, WORD flags, bool namedPut) {
    if (!dispatch) return E_POINTER;
    static const DISPID putValue = DISPID_PROPERTYPUT;
    if (namedPut) SetNamed(&putValue, 1);
    // DISPPARAMS holds the ids without const; the object only reads them.
    DISPPARAMS parameters{arguments_.data(), const_cast<DISPID*>(named_), static_cast<UINT>(arguments_.size()),
                          namedCount_};
    const bool wantsResult = !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));
    const LockGivenUp unlocked;
    const HRESULT hr = foreign::Invoke(dispatch, member, IID_NULL, 0, flags, &parameters, wantsResult ? &result_ : nullptr,
                                        &exception_, &argumentError_);
    FillInDeferred(hr, exception_);
    return hr;
}

PyObject* Invocation::Result() const { return ResultToPython(result_); }

PyObject* Invocation::ResultWithOutValues(bool hasResult) const {
    const size_t count = referred_.size() + (hasResult ? 1 : 0);
    if (count == 0) return Py_NewRef(Py_None);
    if (count == 1) return hasResult ? Result() : VariantToPython(&referred_.front());
    PyObjectRef values(Check(PyTuple_New(static_cast<Py_ssize_t>(count))));
    Py_ssize_t next = 0;
    if (hasResult) PyTuple_SET_ITEM(values.get(), next++, Check(Result()));
    // Made in the parameters' order.
    for (const VARIANT& value : referred_) PyTuple_SET_ITEM(values.get(), next++, Check(VariantToPython(&value)));
    return values.release();
}

void Invocation::Fail(HRESULT hr, const std::vector<int>& pythonIndex) {
    int blamed = -1;
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && argumentError_ < arguments_.size())
        blamed = argumentError_ < pythonIndex.size() ? pythonIndex[argumentError_]
                                                     : static_cast<int>(arguments_.size() - 1 - argumentError_);
    SetComError(hr, exception_, blamed);
}

PyObject* ReadWithoutArguments(IDispatch* dispatch, DISPID member) noexcept {
    return ReadWithoutArguments(dispatch, member, kCallOrRead, nullptr);
}

static bool RefusesARead(HRESULT hr) {
    return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL;
}

PyObject* ReadWithoutArguments(IDispatch* dispatch, DISPID member, WORD flags, HRESULT* refused) noexcept {
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!dispatch) {
            SetComError(E_POINTER);
            return nullptr;
        }
        VARIANT result{};  // Empty: every byte zero
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXCEPINFO exception{};
        UINT argumentError = 0;
        HRESULT hr;
        {
            const LockGivenUp unlocked;
            hr = foreign::Invoke(dispatch, member, IID_NULL, 0, flags, &none, &result, &exception,
                                  &argumentError);
            FillInDeferred(hr, exception);
        }
        if (refused && FAILED(hr) && RefusesARead(hr)) [[unlikely]] {
            *refused = hr;
            VARIANT left = result;
            Clear(nullptr, 0, left);
            if (HasTexts(exception)) FreeTexts(exception);
            return nullptr;
        }
        // A number needs no giving back, whatever its conversion does.
        if (!HoldsOnlyAValue(result.vt)) [[unlikely]] return HeldResultToPython(hr, result, exception);
        if (FAILED(hr)) [[unlikely]] {
            SetComError(hr, exception);
            return nullptr;
        }
        if (HasTexts(exception)) [[unlikely]] FreeTexts(exception);
        return ResultToPython(result);
    });
}

std::string Invocation::Description() const { return ToUtf8(exception_.bstrDescription); }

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
