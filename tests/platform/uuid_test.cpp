#include <gtest/gtest.h>

#include <string>

#include "platform/oleauto.h"

namespace {

constexpr RPC_STATUS kInvalidArgument = 87;

TEST(UuidToStringA, WritesLowerCaseGroups) {
    struct Case {
        GUID guid;
        const char* text;
    };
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
        EXPECT_EQ(text, nullptr);
    }
}

TEST(UuidToStringA, NullArgumentsAreRefused) {
    RPC_CSTR text = nullptr;
    EXPECT_EQ(UuidToStringA(nullptr, &text), kInvalidArgument);
    UUID uuid = IID_IUnknown;
    EXPECT_EQ(UuidToStringA(&uuid, nullptr), kInvalidArgument);
    EXPECT_EQ(RpcStringFreeA(nullptr), kInvalidArgument);
}

}  // namespace
