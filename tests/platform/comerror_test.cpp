/*
 * Checks how _com_error turns an HRESULT into message text and how it counts references on an
 * attached IErrorInfo. The message cases compare with what FormatMessageW gives for the same code,
 * or with fixed strings where the system has no text or its English wording is expected. The
 * reference cases read the count on a test double after each construction, copy, assignment and
 * scope exit, so the order of statements and the inner braces are part of what they check.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/comsupport.h"
#include "test_doubles.h"
#include "wine.h"

namespace {

// The system's text for the code, without the line break that ends it.
OleString SystemText(HRESULT code) {
    // Stays null if FormatMessageW fails, in which case the length is 0 and the result is an empty
    // string.
    LPWSTR text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
        nullptr);
    // Copied before LocalFree, because FORMAT_MESSAGE_ALLOCATE_BUFFER leaves the buffer for the
    // caller to free.
    OleString result(text ? text : OLESTR(""), length);
    LocalFree(text);
    if (result.size() >= 2 && result.substr(result.size() - 2) == OLESTR("\r\n")) result.resize(result.size() - 2);
    return result;
}

TEST(ComErrorMessage, IsTheSystemTextWithoutLineBreak) {
    for (const HRESULT code : {E_INVALIDARG, E_OUTOFMEMORY, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                               HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        const _com_error error(code);
        EXPECT_EQ(error.Error(), code);
        const OleString expected = SystemText(code);
        // Without this, a failed lookup would let two empty strings pass as a match.
        ASSERT_FALSE(expected.empty());
        ASSERT_NE(error.ErrorMessage(), nullptr);
        EXPECT_EQ(OleString(error.ErrorMessage()), expected);
    }
}

TEST(ComErrorMessage, FallbackForCodesWithoutText) {
    // The number is the code's distance from 0x80040200: 0x80040201 gives 1 and 0x8004FFFF gives
    // 0xFDFF, or 65023. The base itself and 0x80050000, one past the upper end, take the
    // hexadecimal form.
    const struct {
        HRESULT code;
        OleString text;
    } cases[] = {
        {MakeStatus(0x80040201), OLESTR("IDispatch error #1")},
        {MakeStatus(0x8004FFFF), OLESTR("IDispatch error #65023")},
        {MakeStatus(0x80040200), OLESTR("Unknown error 0x80040200")},
        {MakeStatus(0x80050000), OLESTR("Unknown error 0x80050000")},
        {MakeStatus(0x1234), OLESTR("Unknown error 0x1234")},
        {MakeStatus(0xFFFFFFFF), OLESTR("Unknown error 0xFFFFFFFF")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        const _com_error error(c.code);
        const WCHAR* message = error.ErrorMessage();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(OleString(message), c.text);
        // Compares addresses, not text: a second call must return the same buffer.
        EXPECT_EQ(error.ErrorMessage(), message);
    }
}

TEST(ComErrorMessage, SystemsEnglishTexts) {
    SKIP_UNDER_WINE("its message texts are worded otherwise");
    const struct {
        HRESULT code;
        OleString text;
    } cases[] = {
        {E_FAIL, OLESTR("Unspecified error")},
        {E_INVALIDARG, OLESTR("The parameter is incorrect.")},
        {S_OK, OLESTR("The operation completed successfully.")},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), OLESTR("The system cannot find the file specified.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        // The temporary error lives until the end of the statement, so its text is still valid
        // while it is copied.
        EXPECT_EQ(OleString(_com_error(c.code).ErrorMessage()), c.text);
    }
}

TEST(ComErrorMessage, CopyMakesItsOwn) {
    const _com_error original(E_FAIL);
    const WCHAR* message = original.ErrorMessage();
    const _com_error copy(original);
    ASSERT_NE(copy.ErrorMessage(), nullptr);
    // Different addresses with equal text show that the copy doesn't share the original's buffer.
    EXPECT_NE(copy.ErrorMessage(), message);
    EXPECT_EQ(OleString(copy.ErrorMessage()), OleString(message));

    _com_error assigned(E_POINTER);
    // Called for its effect: the object already holds the text for E_POINTER, which the assignment
    // must then replace.
    assigned.ErrorMessage();
    assigned = original;
    EXPECT_EQ(assigned.Error(), E_FAIL);
    EXPECT_EQ(OleString(assigned.ErrorMessage()), OleString(message));
}

TEST(ComErrorInfo, ReferenceOwnership) {
    CountingErrorInfo info;
    {
        const _com_error borrowed(E_FAIL, &info, true);
        EXPECT_EQ(info.references, 2u);
    }
    EXPECT_EQ(info.references, 1u);

    // This reference is the one handed to the error below, leaving the test's own in place after
    // the scope ends.
    info.AddRef();
    {
        // Without addRef the error takes the caller's reference over.
        const _com_error owning(E_FAIL, &info);
        EXPECT_EQ(info.references, 2u);
        const _com_error copy(owning);
        EXPECT_EQ(info.references, 3u);
        // ErrorInfo adds a reference for its caller, hence the step from 3 to 4 and the Release.
        IErrorInfo* fetched = copy.ErrorInfo();
        EXPECT_EQ(fetched, &info);
        EXPECT_EQ(info.references, 4u);
        fetched->Release();
    }
    EXPECT_EQ(info.references, 1u);
    EXPECT_EQ(_com_error(E_FAIL).ErrorInfo(), nullptr);
}

TEST(ComErrorInfo, AssignmentMovesReferences) {
    CountingErrorInfo first, second;
    {
        _com_error target(E_FAIL, &first, true);
        const _com_error source(E_ABORT, &second, true);
        // Drops the target's reference on the first record, 2 to 1, and adds one on the second, 2
        // to 3.
        target = source;
        EXPECT_EQ(first.references, 1u);
        EXPECT_EQ(second.references, 3u);
        target = target;
        EXPECT_EQ(second.references, 3u);
    }
    EXPECT_EQ(second.references, 1u);
}

TEST(ComErrorDescription, ComesFromAttachedRecord) {
    InterfacePtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
    OLECHAR text[] = OLESTR("Described");
    ASSERT_EQ(create->SetDescription(text), S_OK);
    IErrorInfo* info = nullptr;
    // The reference gained here passes to the error below, so the test doesn't release it.
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);

    // The HRESULT plays no part in it, even S_OK.
    const _com_error error(S_OK, info);
    EXPECT_EQ(TextOf(error.Description()), OLESTR("Described"));
}

TEST(ComErrorDescription, EmptyWithoutRecordOrText) {
    CountingErrorInfo unset(nullptr);
    EXPECT_EQ(TextOf(_com_error(E_FAIL).Description()), OLESTR(""));
    EXPECT_EQ(TextOf(_com_error(E_FAIL, &unset, true).Description()), OLESTR(""));
    // The temporary error is gone by now and has given back the reference it added.
    EXPECT_EQ(unset.references, 1u);
}

}  // namespace
