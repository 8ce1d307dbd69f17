/*
 * Checks the BSTR functions against the layout that callers rely on: a 32-bit byte count directly
 * before the text, the text, and a zero unit that is not counted. The Bstr tests let an owner free
 * the string. The reallocation tests keep a plain BSTR, because those functions replace the
 * pointer through its address, and free it themselves at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/oleauto.h"
#include "test_doubles.h"

namespace {

// Reads the count from memory instead of asking SysStringByteLen, so the two can be checked
// against each other. The text must not be null.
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
    // Three units of two bytes each; the closing zero unit is left out.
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
    // Three bytes hold one whole unit, and the odd byte is dropped from the count of units.
    EXPECT_EQ(SysStringLen(text.get()), 1u);
    const auto* bytes = reinterpret_cast<const char*>(text.get());
    EXPECT_EQ(std::memcmp(bytes, "xyz\0\0", 5), 0);
    // A fourth byte fills up the second unit, so the zero unit starts at byte 4.
    EXPECT_EQ(text.get()[2], OLESTR('\0'));
}

TEST(Bstr, LengthPastPrefixRangeFails) {
    // Twice this length does not fit the 32-bit count, and wrapping around would allocate far too
    // little.
    EXPECT_EQ(SysAllocStringLen(nullptr, std::numeric_limits<UINT>::max()), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, std::numeric_limits<UINT>::max()), nullptr);
}

TEST(Bstr, TextIsAlignedToThePointerSize) {
    // With 64-bit pointers, text placed right after a four-byte count at the start of a block
    // would be misaligned.
    for (UINT length = 0; length < 9; ++length) {
        SCOPED_TRACE(length);
        const Bstr text(SysAllocStringLen(nullptr, length));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text.get()) % sizeof(void*), 0u);
    }
}

TEST(SysReAllocString, ReplacesTheStringAndFreesTheOld) {
    BSTR text = SysAllocString(OLESTR("hello"));
    ASSERT_EQ(SysReAllocString(&text, OLESTR("a longer text")), TRUE);
    EXPECT_EQ(TextOf(text), OLESTR("a longer text"));
    // The source may be the string itself.
    ASSERT_EQ(SysReAllocStringLen(&text, text + 2, 6), TRUE);
    EXPECT_EQ(TextOf(text), OLESTR("longer"));
    ASSERT_EQ(SysReAllocStringLen(&text, OLESTR("a\0b"), 3), TRUE);
    EXPECT_EQ(TextOf(text), OleString(OLESTR("a\0b"), 3));
    // A null source frees the old string and still counts as success.
    ASSERT_EQ(SysReAllocString(&text, nullptr), TRUE);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(SysReAllocString(&text, OLESTR("from null")), TRUE);
    EXPECT_EQ(TextOf(text), OLESTR("from null"));
    SysFreeString(text);
}

TEST(SysReAllocStringLen, NullSourceGivesTheLengthAsked) {
    BSTR text = SysAllocString(OLESTR("abc"));
    ASSERT_EQ(SysReAllocStringLen(&text, nullptr, 5), TRUE);
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(text[5], OLESTR('\0'));
    SysFreeString(text);
}

}  // namespace
