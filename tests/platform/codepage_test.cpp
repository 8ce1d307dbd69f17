#include <gtest/gtest.h>

#include <string>

#include "platform/oleauto.h"
#include "test_doubles.h"

namespace {

OleString ToWide(UINT codePage, const std::string& bytes) {
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    OleString text(static_cast<std::size_t>(needed), OLESTR('#'));
    const int written =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), needed);
    EXPECT_EQ(written, needed);
    return text;
}

std::string ToBytes(UINT codePage, const OleString& text, BOOL* usedDefault = nullptr,
                    const char* defaultChar = nullptr) {
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, defaultChar, usedDefault);
    std::string bytes(static_cast<std::size_t>(needed), '#');
    const int written =
        WideCharToMultiByte(codePage, 0, text.data(), length, bytes.data(), needed, defaultChar, usedDefault);
    EXPECT_EQ(written, needed);
    return bytes;
}

struct Decoding {
    UINT codePage;
    std::string bytes;
    OleString text;
};

TEST(MultiByteToWideChar, Decodes) {
    const Decoding cases[] = {
        {CP_ACP, "plain ASCII", OLESTR("plain ASCII")},
        {CP_ACP, "\x80", OLESTR("\u20AC")},
        {CP_ACP, "\x82\x8A\x8C\x91\x99\x9F", OLESTR("\u201A\u0160\u0152\u2018\u2122\u0178")},
        {CP_ACP, "\x81\x8D\x8F\x90\x9D", OLESTR("\u0081\u008D\u008F\u0090\u009D")},
        {CP_ACP, "\x7F\xA0\xE9\xFF", OLESTR("\u007F\u00A0\u00E9\u00FF")},
        {CP_ACP, std::string("a\0b", 3), OleString(OLESTR("a\0b"), 3)},
        {CP_UTF8, "caf\xC3\xA9", OLESTR("caf\u00E9")},
        {CP_UTF8, "\xE2\x82\xAC", OLESTR("\u20AC")},
        {CP_UTF8, "\xF0\x9F\x98\x80", OLESTR("\U0001F600")},
        {CP_UTF8, std::string("a\0b", 3), OleString(OLESTR("a\0b"), 3)},
        // Ill-formed input: one U+FFFD for each maximal broken part.
        {CP_UTF8, "\xFF", OLESTR("\uFFFD")},
        {CP_UTF8, "\x80x", OLESTR("\uFFFDx")},
        {CP_UTF8, "\xC3", OLESTR("\uFFFD")},
        {CP_UTF8, "\xC3(", OLESTR("\uFFFD(")},
        {CP_UTF8, "\xE2\x82", OLESTR("\uFFFD")},
        {CP_UTF8, "\xE2\x82x", OLESTR("\uFFFDx")},
        {CP_UTF8, "\xC0\xAF", OLESTR("\uFFFD\uFFFD")},
        {CP_UTF8, "\xED\xA0\x80", OLESTR("\uFFFD\uFFFD\uFFFD")},
        {CP_UTF8, "\xF4\x90\x80\x80", OLESTR("\uFFFD\uFFFD\uFFFD\uFFFD")},
    };
    for (const Decoding& c : cases) {
        SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ", case " << (&c - cases));
        EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text);
    }
}

struct Encoding {
    UINT codePage;
    OleString text;
    std::string bytes;
    bool usedDefault;
};

TEST(WideCharToMultiByte, Encodes) {
    const Encoding cases[] = {
        {CP_ACP, OLESTR("plain ASCII"), "plain ASCII", false},
        {CP_ACP, OLESTR("\u20AC"), "\x80", false},
        {CP_ACP, OLESTR("\u201A\u0160\u0152\u2018\u2122\u0178"), "\x82\x8A\x8C\x91\x99\x9F", false},
        {CP_ACP, OLESTR("\u0081\u008D\u008F\u0090\u009D"), "\x81\x8D\x8F\x90\x9D", false},
        {CP_ACP, OLESTR("\u00A0\u00E9\u00FF"), "\xA0\xE9\xFF", false},
        {CP_ACP, OLESTR("a\u0080b"), "a?b", true},
        {CP_ACP, OLESTR("\u4E2D\u0100"), "??", true},
        {CP_ACP, OLESTR("\U0001F600"), "?", true},
        {CP_UTF8, OLESTR("caf\u00E9"), "caf\xC3\xA9", false},
        {CP_UTF8, OLESTR("\u20AC"), "\xE2\x82\xAC", false},
        {CP_UTF8, OLESTR("\U0001F600"), "\xF0\x9F\x98\x80", false},
        {CP_UTF8, OleString(OLESTR("a\0b"), 3), std::string("a\0b", 3), false},
        {CP_UTF8, OLESTR("\xD800"), "\xEF\xBF\xBD", false},
        {CP_UTF8, OLESTR("\xDC00") OLESTR("a"), "\xEF\xBF\xBD" "a", false},
        {CP_UTF8, OLESTR("\xDE00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD", false},
    };
    for (const Encoding& c : cases) {
        SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ", case " << (&c - cases));
        if (c.codePage == CP_UTF8) {
            EXPECT_EQ(ToBytes(c.codePage, c.text), c.bytes);
        } else {
            BOOL used = -1;
            EXPECT_EQ(ToBytes(c.codePage, c.text, &used), c.bytes);
            EXPECT_EQ(used, c.usedDefault ? TRUE : FALSE);
        }
    }
}

TEST(WideCharToMultiByte, UsesGivenDefaultChar) {
    BOOL used = FALSE;
    EXPECT_EQ(ToBytes(CP_ACP, OLESTR("x\u4E2D"), &used, "*"), "x*");
    EXPECT_EQ(used, TRUE);
}

TEST(WideCharToMultiByte, Utf8RefusesDefaultCharArguments) {
    char bytes[8];
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("a"), 1, bytes, 8, "?", nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("a"), 1, bytes, 8, nullptr, &used), 0);
}

TEST(CodePages, MinusOneLengthConvertsAndCountsTheNul) {
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9z", -1, nullptr, 0), 3);
    WCHAR text[4] = {OLESTR('#'), OLESTR('#'), OLESTR('#'), OLESTR('#')};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9z", -1, text, 4), 3);
    EXPECT_EQ(OleString(text, 3), OleString(OLESTR("\u00E9z\0"), 3));

    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("\u00E9z"), -1, nullptr, 0, nullptr, nullptr), 4);
    char bytes[5] = "####";
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("\u00E9z"), -1, bytes, 5, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(bytes, 4), std::string("\xC3\xA9z\0", 4));
}

TEST(CodePages, TooSmallTargetGetsNothing) {
    WCHAR text[1] = {OLESTR('#')};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", 2, text, 1), 0);
    char bytes[2] = {'#', '#'};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("\u20AC"), 1, bytes, 2, nullptr, nullptr), 0);
}

TEST(CodePages, RefusesBadArguments) {
    WCHAR text[4];
    char bytes[4];
    EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, text, 4), 0);
    EXPECT_EQ(WideCharToMultiByte(437, 0, OLESTR("a"), 1, bytes, 4, nullptr, nullptr), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 1, "a", 1, text, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, text, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -2, text, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, text, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 4), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, OLESTR("a"), 1, bytes, -1, nullptr, nullptr), 0);
}

}  // namespace
