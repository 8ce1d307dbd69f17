#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/oleauto.h"
#include "test_doubles.h"

namespace {

std::uint32_t PrefixOf(BSTR text) {
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof bytes, sizeof bytes);
    return bytes;
}

TEST(Bstr, LengthCountsEmbeddedNulsAndPrefixHoldsBytes) {
    const Bstr text(SysAllocStringLen(OLESTR("a\0b"), 3));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text.get()), 3u);
    EXPECT_EQ(SysStringByteLen(text.get()), 6u);
    EXPECT_EQ(PrefixOf(text.get()), 6u);
    EXPECT_EQ(TextOf(text.get()), OleString(OLESTR("a\0b"), 3));
    EXPECT_EQ(text.get()[3], OLESTR('\0'));
}

TEST(Bstr, AllocStringStopsAtFirstNul) {
    const Bstr text(SysAllocString(OLESTR("ab\0cd")));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text.get()), 2u);
    EXPECT_EQ(TextOf(text.get()), OLESTR("ab"));
}

TEST(Bstr, EmptyTextIsNotNull) {
    const Bstr text(SysAllocString(OLESTR("")));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text.get()), 0u);
    EXPECT_EQ(text.get()[0], OLESTR('\0'));
}

TEST(Bstr, NullCountsAsEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, NullSourceGivesZeroUnits) {
    const Bstr text(SysAllocStringLen(nullptr, 4));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(TextOf(text.get()), OleString(4, OLESTR('\0')));
}

TEST(Bstr, OddByteLengthKeepsBytesAndEndsInZeroUnit) {
    const Bstr text(SysAllocStringByteLen("xyz", 3));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringByteLen(text.get()), 3u);
    EXPECT_EQ(SysStringLen(text.get()), 1u);
    const auto* bytes = reinterpret_cast<const char*>(text.get());
    EXPECT_EQ(std::memcmp(bytes, "xyz\0\0", 5), 0);
    EXPECT_EQ(text.get()[2], OLESTR('\0'));
}

TEST(Bstr, LengthPastPrefixRangeFails) {
    EXPECT_EQ(SysAllocStringLen(nullptr, std::numeric_limits<UINT>::max()), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, std::numeric_limits<UINT>::max()), nullptr);
}

}  // namespace
