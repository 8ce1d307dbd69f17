#include <gtest/gtest.h>

#include <string>

#include "platform/oleauto.h"
#include "test_doubles.h"

namespace {

constexpr DWORD kAllocateSystemText =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kUserDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// The text FormatMessageW allocates for `code`, or null; the length it
// returned goes to `length`.
OleString* Allocated(HRESULT code, DWORD language, DWORD& length, OleString& storage) {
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
        OleString text;
    } cases[] = {
        {S_OK, OLESTR("The operation completed successfully.\r\n")},
        {E_FAIL, OLESTR("Unspecified error\r\n")},
        {E_OUTOFMEMORY, OLESTR("Not enough memory resources are available to complete this operation.\r\n")},
        {E_INVALIDARG, OLESTR("The parameter is incorrect.\r\n")},
        {CLASS_E_NOAGGREGATION, OLESTR("Class does not support aggregation (or class object is remote)\r\n")},
        {DISP_E_EXCEPTION, OLESTR("Exception occurred.\r\n")},
        {DISP_E_ARRAYISLOCKED, OLESTR("Memory is locked.\r\n")},
        {DISP_E_BUFFERTOOSMALL, OLESTR("Buffer too small\r\n")},
        {TYPE_E_ELEMENTNOTFOUND, OLESTR("Element not found.\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        for (const DWORD language : {DWORD{0}, kUserDefault}) {
            DWORD length = 0;
            OleString storage;
            const OleString* text = Allocated(c.code, language, length, storage);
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
        OleString storage;
        EXPECT_EQ(Allocated(code, language, length, storage), nullptr);
        EXPECT_EQ(length, 0u);
    }
}

TEST(FormatMessageW, CopiesIntoCallersBuffer) {
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const OleString expected = OLESTR("Invalid index.\r\n");
    WCHAR buffer[32];
    ASSERT_EQ(FormatMessageW(flags, nullptr, static_cast<DWORD>(DISP_E_BADINDEX), 0, buffer, 32, nullptr),
              expected.size());
    EXPECT_EQ(OleString(buffer), expected);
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
