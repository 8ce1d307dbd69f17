/*
 * Converts text between UTF-16 and UTF-8 and wraps SAFEARRAY calls, so tests can pass arrays and
 * read error text. VariantArray builds on Array and Put, and TakeErrorDescription hands the BSTR
 * it receives to Utf8.
 */
#include "automation.h"

#include <vector>

namespace testing_support {

std::string Utf8(OleStringView text) {
    // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair takes 4 of its 6, so one
    // call suffices. A failed or empty conversion gives an empty string.
    std::string result(text.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()), nullptr, nullptr);
    result.resize(n > 0 ? n : 0);
    return result;
}

OleString Utf16(std::string_view text) {
    OleString result(text.size(), OLESTR('\0'));
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()));
    result.resize(n > 0 ? n : 0);
    return result;
}

Array::Array(VARTYPE vt, std::vector<SAFEARRAYBOUND> bounds)
    : array_(SafeArrayCreate(vt, static_cast<UINT>(bounds.size()), bounds.data())) {}

void Array::Put(std::initializer_list<LONG> indices, const VARIANT& value) {
    std::vector<LONG> list(indices);
    SafeArrayPutElement(array_, list.data(), const_cast<VARIANT*>(&value));
}

Array VariantArray(std::initializer_list<const VARIANT*> values) {
    Array array(VT_VARIANT, {{static_cast<ULONG>(values.size()), 1}});
    LONG index = 1;
    // Indices start at the lower bound of 1: three values land at 1, 2 and 3.
    for (const VARIANT* value : values) array.Put({index++}, *value);
    return array;
}

// The result shares the array pointer, so clearing it would destroy the array this object still
// owns.
VARIANT Array::View() const {
    VARIANT view;
    VariantInit(&view);
    view.vt = VT_ARRAY | VT_VARIANT;
    view.parray = array_;
    return view;
}

std::string TakeErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "<none>";
    BSTR description = nullptr;
    info->GetDescription(&description);
    info->Release();
    std::string text = Utf8(OleStringView(description ? description : OLESTR(""), SysStringLen(description)));
    SysFreeString(description);
    return text;
}

}  // namespace testing_support
