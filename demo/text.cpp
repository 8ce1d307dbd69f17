#include "text.h"

#include <cstdio>

namespace demo {

std::string Utf8(OleStringView text) {
    std::string result(text.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()), nullptr, nullptr);
    result.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return result;
}

std::string Utf8(BSTR text) { return Utf8(OleStringView(text ? text : OLESTR(""), SysStringLen(text))); }

OleString Utf16(std::string_view text) {
    OleString result(text.size(), OLESTR('\0'));
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()));
    result.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return result;
}

Text::Text(OleStringView text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

OleString Value::Text() const {
    return value_.vt == VT_BSTR ? OleString(value_.bstrVal, SysStringLen(value_.bstrVal)) : OleString();
}

Value TextVariant(OleStringView text) {
    Value value;
    value.put()->vt = VT_BSTR;
    value.put_in()->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return value;
}

Value NumberVariant(double number) {
    Value value;
    value.put()->vt = VT_R8;
    value.put_in()->dblVal = number;
    return value;
}

Value DispatchVariant(IDispatch* object) {
    Value value;
    value.put()->vt = VT_DISPATCH;
    value.put_in()->pdispVal = object;
    object->AddRef();
    return value;
}

Value UnknownVariant(IUnknown* object) {
    Value value;
    value.put()->vt = VT_UNKNOWN;
    value.put_in()->punkVal = object;
    object->AddRef();
    return value;
}

SafeArrayOwner VariantArray(std::initializer_list<const VARIANT*> values) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(values.size()), 1};
    SafeArrayOwner owner(SafeArrayCreate(VT_VARIANT, 1, &bound));
    SAFEARRAY* array = *owner.address();
    LONG index = 1;
    for (const VARIANT* value : values) SafeArrayPutElement(array, &index, const_cast<VARIANT*>(value)), ++index;
    return owner;
}

std::string Describe(const VARIANT& value, bool quoted) {
    char number[64];
    switch (value.vt) {
        case VT_EMPTY: return quoted ? "Empty" : "";
        case VT_I4: return std::to_string(value.lVal);
        case VT_R8:
            std::snprintf(number, sizeof number, "%g", value.dblVal);
            return number;
        case VT_BOOL: return value.boolVal ? "True" : "False";
        case VT_BSTR: return quoted ? "\"" + Utf8(value.bstrVal) + "\"" : Utf8(value.bstrVal);
        case VT_UNKNOWN: return "<Python object>";
        case VT_DISPATCH: return "<automation object>";
        case VT_ARRAY | VT_VARIANT: {
            LONG lower = 0, upper = -1;
            SafeArrayGetLBound(value.parray, 1, &lower);
            SafeArrayGetUBound(value.parray, 1, &upper);
            std::string text = "Array(";
            for (LONG i = lower; i <= upper; ++i) {
                VARIANT element;
                VariantInit(&element);
                SafeArrayGetElement(value.parray, &i, &element);
                text += (i > lower ? ", " : "") + Describe(element, quoted);
                VariantClear(&element);
            }
            return text + ")";
        }
        default: return "VARIANT of type " + std::to_string(value.vt);
    }
}

std::string ErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "(no description)";
    BSTR description = nullptr;
    info->GetDescription(&description);
    info->Release();
    std::string text = Utf8(description);
    SysFreeString(description);
    return text;
}

}  // namespace demo
