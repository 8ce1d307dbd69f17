// Text at the host boundary: host text is UTF-16, the library's own text UTF-8.
// Nothing is cut: every conversion takes and gives the whole length.
#pragma once

#include <string>
#include <string_view>

#include "platform/oleauto.h"

namespace quillmere {

// A view of host text: OLECHAR is a 16-bit unit on every platform.
using OleStringView = std::basic_string_view<OLECHAR>;

// UTF-16 units to UTF-8. Lone surrogates become U+FFFD.
std::string ToUtf8(OleStringView text);
// A BSTR's whole text (its stored length; a null BSTR is empty) to UTF-8.
std::string ToUtf8(BSTR text);
// The same, for text that the interpreter reads up to a NUL: one with an
// embedded NUL is refused with "<what> contains a NUL character.".
std::string ToUtf8Text(BSTR text, std::string_view what);

// UTF-8 to a new BSTR of the whole text that the caller owns; "" gives an empty,
// non-null BSTR. Raises std::bad_alloc when the string cannot be allocated.
BSTR ToBstr(std::string_view text);

// Owns one BSTR and frees it on every path.
class BstrHolder {
public:
    BstrHolder() noexcept = default;
    explicit BstrHolder(BSTR owned) noexcept : text_(owned) {}
    BstrHolder(const BstrHolder&) = delete;
    BstrHolder& operator=(const BstrHolder&) = delete;
    ~BstrHolder() { SysFreeString(text_); }

    BSTR get() const noexcept { return text_; }
    // For out-parameters: frees what is held and gives the slot to fill.
    BSTR* put() noexcept {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    // For in-out parameters: the callee may free what is held and leave another.
    BSTR* put_in_out() noexcept { return &text_; }
    BSTR release() noexcept {
        BSTR text = text_;
        text_ = nullptr;
        return text;
    }
    OleStringView view() const noexcept { return {text_ ? text_ : OLESTR(""), SysStringLen(text_)}; }

private:
    BSTR text_ = nullptr;
};

}  // namespace quillmere
