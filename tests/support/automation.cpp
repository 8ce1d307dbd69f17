#include "automation.h"

namespace testing_support {

std::string Utf8(std::u16string_view text) {
    std::string result(text.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()), nullptr, nullptr);
    result.resize(n > 0 ? n : 0);
    return result;
}

std::u16string Utf16(std::string_view text) {
    std::u16string result(text.size(), u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()));
    result.resize(n > 0 ? n : 0);
    return result;
}

std::string TakeErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "<no error object>";
    BSTR description = nullptr;
    info->GetDescription(&description);
    info->Release();
    std::string text = Utf8(std::u16string_view(description ? description : u"", SysStringLen(description)));
    SysFreeString(description);
    return text;
}

}  // namespace testing_support
