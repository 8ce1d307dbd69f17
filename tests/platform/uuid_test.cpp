/*
 * Checks the two ways a GUID is written as text: UuidToStringA gives lower case without braces,
 * StringFromGUID2 braced upper case. The first allocates its result, which the tests hand back
 * through RpcStringFreeA; the second fills the caller's buffer and returns the length written, or
 * 0 when the text does not fit.
 */
#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <iterator>

#include "platform/oleauto.h"
#include "test_doubles.h"
#include "wine.h"

namespace {

constexpr RPC_STATUS kInvalidArgument = 87;

TEST(UuidToStringA, WritesLowerCaseGroups) {
    struct Case {
        GUID guid;
        const char* text;
    };
    // Small field values show the zero padding: 0x0000000A has to become "0000000a". The last
    // eight bytes are written in order, split after the second.
    const Case cases[] = {
        {IID_IErrorInfo, "1cf2b120-547d-101b-8e65-08002b2bd119"},
        {IID_NULL, "00000000-0000-0000-0000-000000000000"},
        {{0x0000000A, 0x000B, 0x00C0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
         "0000000a-000b-00c0-0123-456789abcdef"},
        {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         "ffffffff-ffff-ffff-ffff-ffffffffffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Not every system header declares the identifier const.
        UUID uuid = c.guid;
        RPC_CSTR text = nullptr;
        ASSERT_EQ(UuidToStringA(&uuid, &text), RPC_S_OK);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), c.text);
        EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);
    }
}

TEST(UuidToStringA, NullIdentifierIsTheNilOne) {
    RPC_CSTR text = nullptr;
    ASSERT_EQ(UuidToStringA(nullptr, &text), RPC_S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);
}

TEST(UuidToStringA, NullOutPointerIsRefused) {
    SKIP_UNDER_WINE("UuidToStringA writes, and RpcStringFreeA reads, through a null pointer");
    UUID uuid = IID_IUnknown;
    EXPECT_EQ(UuidToStringA(&uuid, nullptr), kInvalidArgument);
    EXPECT_EQ(RpcStringFreeA(nullptr), kInvalidArgument);
}

TEST(StringFromGUID2, WritesBracedUpperCaseText) {
    OLECHAR text[40];
    std::fill(std::begin(text), std::end(text), OLESTR('#'));
    // The text has 38 characters and its terminator makes 39. The buffer has one more, so the '#'
    // at index 39 shows nothing is written past the stated size.
    ASSERT_EQ(StringFromGUID2(IID_IErrorInfo, text, 39), 39);
    EXPECT_EQ(OleString(text), OLESTR("{1CF2B120-547D-101B-8E65-08002B2BD119}"));
    EXPECT_EQ(text[39], OLESTR('#'));
    EXPECT_EQ(StringFromGUID2(IID_IErrorInfo, text, 38), 0);
}

}  // namespace
