#include <gtest/gtest.h>

#include <string>

#include "platform/oleauto.h"

namespace {

constexpr DWORD kAllocateSystemText =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kUserDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// The text FormatMessageW allocates for `code`, or null; the length it
// returned goes to `length`.
std::u16string* Allocated(HRESULT code, DWORD language, DWORD& length, std::u16string& storage) {
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    length = FormatMessageW(kAllocateSystemText, nullptr, static_cast<DWORD>(code), language,
                            reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (!text) return nullptr;
    storage.assign(text);
    EXPECT_EQ(LocalFree(text), nullptr);
    return &storage;
}

TEST(FormatMessageW, AllocatesSystemTextWithLineBreak) {
    const struct {
        HRESULT code;
        std::u16string text;
    } cases[] = {
        {S_OK, u"The operation completed successfully.\r\n"},
        {E_FAIL, u"Unspecified error\r\n"},
        {E_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation.\r\n"},
        {E_INVALIDARG, u"The parameter is incorrect.\r\n"},
        {CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)\r\n"},
        {DISP_E_EXCEPTION, u"Exception occurred.\r\n"},
        {DISP_E_ARRAYISLOCKED, u"Memory is locked.\r\n"},
        {DISP_E_BUFFERTOOSMALL, u"Buffer too small\r\n"},
        {TYPE_E_ELEMENTNOTFOUND, u"Element not found.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        for (const DWORD language : {DWORD{0}, kUserDefault}) {
            DWORD length = 0;
            std::u16string storage;
            const std::u16string* text = Allocated(c.code, language, length, storage);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, c.text);
            EXPECT_EQ(length, c.text.size());
        }
    }
}

TEST(FormatMessageW, UnknownCodeOrLanguageGivesNothing) {
    for (const auto& [code, language] : {std::pair{MakeStatus(0x80040200), kUserDefault},
                                         std::pair{MakeStatus(0x1234), kUserDefault},
                                         std::pair{E_FAIL, DWORD{0x407}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << code << " " << language);
        DWORD length = 1;
        std::u16string storage;
        EXPECT_EQ(Allocated(code, language, length, storage), nullptr);
        EXPECT_EQ(length, 0u);
    }
}

TEST(FormatMessageW, CopiesIntoCallersBuffer) {
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const std::u16string expected = u"Invalid index.\r\n";
    WCHAR buffer[32];
    ASSERT_EQ(FormatMessageW(flags, nullptr, static_cast<DWORD>(DISP_E_BADINDEX), 0, buffer, 32, nullptr),
              expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    // The terminating NUL must fit as well.
    EXPECT_EQ(FormatMessageW(flags, nullptr, static_cast<DWORD>(DISP_E_BADINDEX), 0, buffer,
                             static_cast<DWORD>(expected.size()), nullptr),
              0u);
}

TEST(LocalAlloc, ZeroInitZeroesAndFreeReturnsNull) {
    auto* bytes = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(LocalFree(bytes), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
