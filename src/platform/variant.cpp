// VARIANT lifetime: what a VARIANT owns is decided by its vt alone. A by-ref
// VARIANT owns nothing; otherwise it owns its BSTR, one reference on its
// interface, or its array.
#include <cstring>

#include "platform/foreign_calls.h"
#include "platform/oleauto.h"

namespace {

// VT_RECORD is refused: this layer has no IRecordInfo to clear or copy one with.
bool IsVariantType(VARTYPE vt) {
    if (vt & (VT_VECTOR | VT_RESERVED)) return false;
    const bool modified = (vt & (VT_ARRAY | VT_BYREF)) != 0;
    switch (vt & VT_TYPEMASK) {
    case VT_EMPTY:
    case VT_NULL:
        return !modified;
    case VT_VARIANT:
        return modified;
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// The size of the value a by-reference VARIANT of base type `vt` points at;
// 0 for a type that has no value (VT_EMPTY, VT_NULL).
std::size_t ValueBytes(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1:
        return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
        return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return 8;
    case VT_DECIMAL:
        return sizeof(DECIMAL);
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
        return sizeof(void*);
    default:
        return 0;
    }
}

}  // namespace

PLATFORM_API void WINAPI VariantInit(VARIANTARG* variant) {
    if (!variant) return;
    variant->vt = VT_EMPTY;
    variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
}

PLATFORM_API HRESULT WINAPI VariantClear(VARIANTARG* variant) {
    if (!variant) return E_INVALIDARG;
    const VARTYPE vt = variant->vt;
    if (!IsVariantType(vt)) return DISP_E_BADVARTYPE;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            // A failure (a locked array) leaves the VARIANT holding it, so that
            // nothing is lost.
            const HRESULT hr = SafeArrayDestroy(variant->parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(variant->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (variant->punkVal) foreign::Release(variant->punkVal);
        }
    }
    VariantInit(variant);
    return S_OK;
}

PLATFORM_API HRESULT WINAPI VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
    if (!destination || !source) return E_INVALIDARG;
    if (destination == source) return S_OK;
    // Checked before the destination is cleared, so that a refused copy does
    // not cost the caller its old value.
    const VARTYPE vt = source->vt;
    if (!IsVariantType(vt)) return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(destination);
    if (FAILED(hr)) return hr;

    // The bitwise copy already is the right copy for plain values and by-ref
    // pointers; owned values are then replaced by copies of their own.
    VARIANT copy = *source;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            hr = SafeArrayCopy(source->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR && source->bstrVal) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal),
                                                 SysStringByteLen(source->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && source->punkVal) {
            foreign::AddRef(source->punkVal);
        }
    }
    *destination = copy;
    return S_OK;
}

PLATFORM_API HRESULT WINAPI VariantCopyInd(VARIANT* destination, const VARIANTARG* source) {
    if (!destination || !source) return E_INVALIDARG;
    const VARTYPE vt = source->vt;
    if (!(vt & VT_BYREF)) return VariantCopy(destination, source);
    const VARTYPE base = vt & VT_TYPEMASK;
    if (base == VT_EMPTY || base == VT_NULL || !source->byref) return E_INVALIDARG;
    if (!IsVariantType(vt)) return DISP_E_BADVARTYPE;

    // The value referred to, as a VARIANT of its own; a VARIANT reference is
    // followed once, to a VARIANT that may itself be a reference to a value
    // but not to another VARIANT.
    VARIANT referred;
    VariantInit(&referred);
    if (vt == (VT_BYREF | VT_VARIANT)) {
        const VARIANT* inner = source->pvarVal;
        if (inner->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
        if (inner->vt & VT_BYREF) return VariantCopyInd(destination, inner);
        referred = *inner;
    } else {
        referred.vt = static_cast<VARTYPE>(vt & ~VT_BYREF);
        referred.llVal = 0;
        const std::size_t bytes = (vt & VT_ARRAY) ? sizeof(SAFEARRAY*) : ValueBytes(referred.vt);
        if (bytes == 0) return E_INVALIDARG;
        if (referred.vt == VT_DECIMAL) {
            referred.decVal = *source->pdecVal;
            referred.vt = VT_DECIMAL;
        } else {
            std::memcpy(&referred.llVal, source->byref, bytes);
        }
    }
    // Copied aside first: the destination may be the source itself.
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, &referred);
    if (FAILED(hr)) return hr;
    hr = VariantClear(destination);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *destination = copy;
    return S_OK;
}
