#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/oleauto.h"
#include "test_doubles.h"
#include "wine.h"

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
    EXPECT_EQ(SysAllocStringLen(nullptr, std::numeric_limits<UINT>::max()), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

// The prefix counts the text's bytes, not the header or the terminator: 2^31 - 1
// units and 2^32 - 1 bytes are the longest strings, and each is whole.
TEST(Bstr, TheLongestLengthsThePrefixHoldsAreAllocated) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process has no room for a 4 GiB string";
    SKIP_UNDER_WINE("its oleaut32 allocates no string of 3 GiB or more, and for 2^31 - 11 to 2^31 - 8 units "
                    "writes past the block it made");
    for (const auto& [units, bytes] : {std::pair<UINT, UINT>{0x7FFFFFFFu, 0}, {0, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(units ? "units" : "bytes");
        // Zero-filled text costs its pages only once they are written.
        const Bstr text(units ? SysAllocStringLen(nullptr, units) : SysAllocStringByteLen(nullptr, bytes));
        if (!text) {
            void* room = std::malloc(std::size_t{1} << 32);
            std::free(room);
            if (!room) GTEST_SKIP() << "no 4 GiB of address space here";
        }
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(SysStringLen(text.get()), 0x7FFFFFFFu);
        EXPECT_EQ(SysStringByteLen(text.get()), units ? 0xFFFFFFFEu : 0xFFFFFFFFu);
        EXPECT_EQ(text.get()[0x7FFFFFFEu], OLESTR('\0'));
        EXPECT_EQ(text.get()[0x7FFFFFFFu], OLESTR('\0'));
    }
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
