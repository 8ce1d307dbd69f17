/*
 * Checks the texts FormatMessageW finds for system codes and HRESULTs, and the LocalAlloc and
 * LocalFree pair that belongs to its allocated buffers. Most tests go through Allocated, which
 * asks for a buffer, copies the text out and frees it. They compare the text, the returned length
 * and, where nothing is found, the last error. Texts include their closing line break, and the
 * length counts it but not the terminating NUL.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/oleauto.h"
#include "test_doubles.h"
#include "wine.h"

namespace {

// Ignoring inserts leaves placeholders such as %1 in the text as they are, so the calls can pass
// null for the insert arguments.
constexpr DWORD kAllocateSystemText =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
// Works out as (1 << 10) | 0 = 0x400, the default language of the user.
constexpr DWORD kUserDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// The text FormatMessageW allocates for `code`, or null; the length it
// returned goes to `length`.
const OleString* Allocated(DWORD code, DWORD language, DWORD& length, OleString& storage) {
    // With the allocate flag the function expects the address of this pointer, cast to the pointer
    // type itself. The start value of 1 means that a failing call must store null on its own;
    // otherwise the check below would take 1 for a text.
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    length = FormatMessageW(kAllocateSystemText, nullptr, code, language, reinterpret_cast<LPWSTR>(&text), 0,
                            nullptr);
    if (!text) return nullptr;
    storage.assign(text);
    // The buffer belongs to the caller and comes from the local heap, so LocalFree must release it
    // once the text has been copied. Null is its sign of success.
    EXPECT_EQ(LocalFree(text), nullptr);
    return &storage;
}

// The system error codes hosts meet most, each also as a FACILITY_WIN32 HRESULT.
constexpr DWORD kSystemErrors[] = {
    ERROR_FILE_NOT_FOUND,    ERROR_PATH_NOT_FOUND,    ERROR_ACCESS_DENIED,     ERROR_INVALID_HANDLE,
    ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY,       ERROR_INVALID_PARAMETER, RPC_S_SERVER_UNAVAILABLE,
};

TEST(FormatMessageW, Win32HResultHasTheTextOfItsCode) {
    for (const DWORD code : kSystemErrors) {
        SCOPED_TRACE(code);
        DWORD length = 0, hresultLength = 0;
        OleString text, hresultText;
        ASSERT_NE(Allocated(code, kUserDefault, length, text), nullptr);
        // For ERROR_FILE_NOT_FOUND, which is 2, the HRESULT is 0x80070002. The lookup has to fall
        // back to the code in the low 16 bits to find the same text.
        ASSERT_NE(Allocated(static_cast<DWORD>(HRESULT_FROM_WIN32(code)), kUserDefault, hresultLength, hresultText),
                  nullptr);
        EXPECT_EQ(hresultText, text);
        EXPECT_EQ(length, text.size());
        // Guards the next line: with a shorter text, size() - 2 would wrap around and substr would
        // throw.
        ASSERT_GT(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), OLESTR("\r\n"));
    }
}

TEST(FormatMessageW, GivesTheSystemsEnglishTexts) {
    SKIP_UNDER_WINE("its message texts are worded otherwise, and it has none for the automation codes");
    const struct {
        DWORD code;
        OleString text;
    } cases[] = {
        {S_OK, OLESTR("The operation completed successfully.\r\n")},
        {static_cast<DWORD>(E_FAIL), OLESTR("Unspecified error\r\n")},
        {static_cast<DWORD>(E_OUTOFMEMORY),
         OLESTR("Not enough memory resources are available to complete this operation.\r\n")},
        {static_cast<DWORD>(E_INVALIDARG), OLESTR("The parameter is incorrect.\r\n")},
        {static_cast<DWORD>(CLASS_E_NOAGGREGATION),
         OLESTR("Class does not support aggregation (or class object is remote)\r\n")},
        {static_cast<DWORD>(DISP_E_EXCEPTION), OLESTR("Exception occurred.\r\n")},
        {static_cast<DWORD>(DISP_E_ARRAYISLOCKED), OLESTR("Memory is locked.\r\n")},
        {static_cast<DWORD>(DISP_E_BUFFERTOOSMALL), OLESTR("Buffer too small\r\n")},
        {static_cast<DWORD>(TYPE_E_ELEMENTNOTFOUND), OLESTR("Element not found.\r\n")},
        {ERROR_FILE_NOT_FOUND, OLESTR("The system cannot find the file specified.\r\n")},
        {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)),
         OLESTR("The system cannot find the path specified.\r\n")},
        {ERROR_ACCESS_DENIED, OLESTR("Access is denied.\r\n")},
        {ERROR_INVALID_HANDLE, OLESTR("The handle is invalid.\r\n")},
        {ERROR_NOT_ENOUGH_MEMORY, OLESTR("Not enough memory resources are available to process this command.\r\n")},
        {ERROR_INVALID_PARAMETER, OLESTR("The parameter is incorrect.\r\n")},
        {static_cast<DWORD>(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)), OLESTR("The RPC server is unavailable.\r\n")},
        {static_cast<DWORD>(RPC_E_DISCONNECTED), OLESTR("The object invoked has disconnected from its clients.\r\n")},
        {static_cast<DWORD>(RPC_E_WRONG_THREAD),
         OLESTR("The application called an interface that was marshalled for a different thread.\r\n")},
        {static_cast<DWORD>(CO_E_NOTINITIALIZED), OLESTR("CoInitialize has not been called.\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        // The three ids are 0, 0x400 and 0x409: no language given, the user's default, and English
        // (United States). Each has to lead to the same English text.
        for (const DWORD language : {DWORD{0}, kUserDefault, DWORD{MAKELANGID(0x09, SUBLANG_DEFAULT)}}) {
            DWORD length = 0;
            OleString storage;
            const OleString* text = Allocated(c.code, language, length, storage);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, c.text);
            EXPECT_EQ(length, c.text.size());
        }
    }
}

TEST(FormatMessageW, UnknownCodeGivesNothing) {
    // The last code has the Win32 facility but a low part, 0xFFFF, without a text, so the fallback
    // for such HRESULTs must fail as well.
    for (const DWORD code : {DWORD{0x80040200}, DWORD{0x1234}, DWORD{0x8007FFFF}}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        DWORD length = 1;
        OleString storage;
        // Cleared first so that the error read below can only come from this call. In the same way
        // length starts at 1 to show that 0 was really returned.
        SetLastError(0);
        EXPECT_EQ(Allocated(code, kUserDefault, length, storage), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    }
}

TEST(FormatMessageW, LanguageWithoutTextsGivesNothing) {
    SKIP_UNDER_WINE("it has German texts, which a Windows without the German language pack has not");
    DWORD length = 1;
    OleString storage;
    SetLastError(0);
    // A specific language is not replaced by another: 0x407 is (1 << 10) | 7, German, and the
    // error says that the language is missing, not the message.
    EXPECT_EQ(Allocated(static_cast<DWORD>(E_FAIL), 0x407, length, storage), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
}

TEST(FormatMessageW, CopiesIntoCallersBuffer) {
    constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = 0;
    OleString expected;
    ASSERT_NE(Allocated(ERROR_FILE_NOT_FOUND, 0, length, expected), nullptr);
    WCHAR buffer[128];
    // The size is given in characters, not bytes. Without the allocate flag the buffer is passed
    // directly and nothing has to be freed.
    ASSERT_EQ(FormatMessageW(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer, 128, nullptr), expected.size());
    EXPECT_EQ(OleString(buffer), expected);
    // The terminating NUL must fit as well.
    SetLastError(0);
    // Offers room for the text but not for its NUL. The English text has 44 characters, so it
    // needs 45 and a size of 44 must fail.
    EXPECT_EQ(FormatMessageW(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer, static_cast<DWORD>(expected.size()),
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(LocalAlloc, ZeroInitZeroesAndFreeReturnsNull) {
    // LPTR asks for fixed, zeroed memory. Being fixed, the returned handle is itself the address
    // and can be read without locking.
    auto* bytes = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
    // LocalFree returns null when it succeeds and the handle when it fails. Freeing null is
    // allowed and also gives null.
    EXPECT_EQ(LocalFree(bytes), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
