// VARIANT lifetime: what a VARIANT owns is decided by its vt alone. A by-ref
// VARIANT owns nothing; otherwise it owns its BSTR, one reference on its
// interface, or its array.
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
            if (variant->punkVal) variant->punkVal->Release();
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
            source->punkVal->AddRef();
        }
    }
    *destination = copy;
    return S_OK;
}
