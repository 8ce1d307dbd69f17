// _com_error: an HRESULT, the error object that describes it, and its text.
#include <cstdio>
#include <memory>

#include "platform/comsupport.h"

namespace {

constexpr DWORD kSystemText =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr SIZE_T kFallbackUnits = 32;
// Codes a dispatch implementation raises for its own errors number from here.
constexpr std::uint32_t kDispatchErrorBase = 0x80040200;
constexpr std::uint32_t kDispatchErrorLast = 0x8004FFFF;

struct FreeString {
    void operator()(BSTR text) const { SysFreeString(text); }
};

// Drops the line break that ends a system text; a text that is only "\n" stays.
void TrimLineBreak(WCHAR* text, DWORD length) {
    if (length < 2 || text[length - 1] != OLESTR('\n')) return;
    text[--length] = 0;
    if (text[length - 1] == OLESTR('\r')) text[length - 1] = 0;
}

// The text for a code the system has none for, made ASCII and then widened.
WCHAR* FallbackText(HRESULT hr) {
    auto* text = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, kFallbackUnits * sizeof(WCHAR)));
    if (!text) return nullptr;
    const auto code = static_cast<std::uint32_t>(hr);
    char ascii[kFallbackUnits];
    if (code > kDispatchErrorBase && code <= kDispatchErrorLast) {
        std::snprintf(ascii, sizeof ascii, "IDispatch error #%d", static_cast<int>(code - kDispatchErrorBase));
    } else {
        std::snprintf(ascii, sizeof ascii, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
    }
    for (SIZE_T i = 0; i < kFallbackUnits; ++i) {
        text[i] = static_cast<unsigned char>(ascii[i]);
        if (ascii[i] == 0) break;
    }
    return text;
}

}  // namespace

_com_error::_com_error(HRESULT hr, IErrorInfo* info, bool addRef) noexcept : hresult_(hr), info_(info) {
    if (info_ && addRef) foreign::AddRef(info_);
}

// The message is not shared: each copy makes and frees its own.
_com_error::_com_error(const _com_error& other) noexcept : hresult_(other.hresult_), info_(other.info_) {
    if (info_) foreign::AddRef(info_);
}

_com_error& _com_error::operator=(const _com_error& other) noexcept {
    if (this == &other) return *this;
    if (other.info_) foreign::AddRef(other.info_);
    if (info_) foreign::Release(info_);
    hresult_ = other.hresult_;
    info_ = other.info_;
    LocalFree(message_);
    message_ = nullptr;
    return *this;
}

_com_error::~_com_error() {
    if (info_) foreign::Release(info_);
    LocalFree(message_);
}

IErrorInfo* _com_error::ErrorInfo() const noexcept {
    if (info_) foreign::AddRef(info_);
    return info_;
}

const WCHAR* _com_error::ErrorMessage() const noexcept {
    if (message_) return message_;
    const DWORD length = FormatMessageW(kSystemText, nullptr, static_cast<DWORD>(hresult_),
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<LPWSTR>(&message_), 0, nullptr);
    if (message_) {
        TrimLineBreak(message_, length);
    } else {
        message_ = FallbackText(hresult_);
    }
    return message_;
}

std::basic_string<OLECHAR> _com_error::Description() const {
    if (!info_) return {};
    BSTR raw = nullptr;
    if (FAILED(foreign::GetDescription(info_, &raw))) return {};
    const std::unique_ptr<OLECHAR, FreeString> text(raw);
    return text ? std::basic_string<OLECHAR>(text.get(), SysStringLen(text.get())) : std::basic_string<OLECHAR>();
}
