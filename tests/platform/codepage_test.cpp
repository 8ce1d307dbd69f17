/*
 * Pins down MultiByteToWideChar and WideCharToMultiByte for the ANSI code page and UTF-8. ToWide
 * and ToBytes make the usual pair of calls, one for the size and one for the text, and carry the
 * tests of successful conversions. Tests of refusals call the functions directly, since they need
 * the zero result and the last error. The ANSI expectations are those of Windows-1252, so CP_ACP
 * must stand for that page.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/oleauto.h"
#include "test_doubles.h"
#include "wine.h"

namespace {

// The bytes must not be empty, because a source length of zero is an error and not an empty text.
OleString ToWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
    const int needed =
        MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // The filler makes any unit that the second call leaves unwritten show up in the comparison.
    OleString text(static_cast<std::size_t>(needed), OLESTR('#'));
    const int written =
        MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(), needed);
    // The size announced by the first call must be exactly what the second one writes.
    EXPECT_EQ(written, needed);
    return text;
}

// usedDefault goes to both calls, and the caller sees the value after the second. For UTF-8 it and
// defaultChar must stay null, since that code page refuses them.
std::string ToBytes(UINT codePage, const OleString& text, BOOL* usedDefault = nullptr,
                    const char* defaultChar = nullptr, DWORD flags = 0) {
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, defaultChar, usedDefault);
    std::string bytes(static_cast<std::size_t>(needed), '#');
    const int written =
        WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), needed, defaultChar, usedDefault);
    EXPECT_EQ(written, needed);
    return bytes;
}

// The bytes are a std::string so that a case can contain a NUL.
struct Decoding {
    UINT codePage;
    std::string bytes;
    OleString text;
};

TEST(MultiByteToWideChar, Decodes) {
    // In the ANSI page 0x80 is the euro sign, while the five bytes without a character, such as
    // 0x81, become the control character of the same number. From 0xA0 on, byte and code point are
    // equal.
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
    };
    for (const Decoding& c : cases) {
        // A case is named by its position in the table, as its bytes may not be printable.
        SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ", case " << (&c - cases));
        EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text);
    }
}

// An encoded surrogate and a value past U+10FFFF break off at their second
// byte, so each byte is a maximal ill-formed part of its own, as the Unicode
// Standard recommends.
TEST(MultiByteToWideChar, OneReplacementPerByteOfAnEncodedSurrogateOrValuePastTheLast) {
    SKIP_UNDER_WINE("one U+FFFD fewer for an encoded surrogate or a value past U+10FFFF");
    // After 0xED only 0x80 to 0x9F may follow, so 0xA0 breaks the sequence, and neither it nor
    // 0x80 can start one: three marks for three bytes.
    EXPECT_EQ(ToWide(CP_UTF8, "\xED\xA0\x80"), OLESTR("\uFFFD\uFFFD\uFFFD"));
    // After 0xF4 the second byte may be at most 0x8F, so 0x90 breaks it in the same way and four
    // bytes give four marks.
    EXPECT_EQ(ToWide(CP_UTF8, "\xF4\x90\x80\x80"), OLESTR("\uFFFD\uFFFD\uFFFD\uFFFD"));
}

TEST(MultiByteToWideChar, CompositeSplitsLettersWithMarks) {
    // Each of the two accented letters becomes a base letter and a combining mark, so six bytes
    // give eight units.
    EXPECT_EQ(ToWide(CP_ACP, "caf\xE9 \x8A", MB_COMPOSITE), OLESTR("cafe\u0301 S\u030C"));
    EXPECT_EQ(ToWide(CP_ACP, "caf\xE9", MB_PRECOMPOSED), OLESTR("caf\u00E9"));
}

// usedDefault is compared only for the ANSI cases.
struct Encoding {
    UINT codePage;
    OleString text;
    std::string bytes;
    bool usedDefault;
};

TEST(WideCharToMultiByte, Encodes) {
    // A best fit does not count as using the default character, but a question mark does. U+0080
    // has no byte because 0x80 is taken by the euro sign, while U+0081 keeps its own. In UTF-8 a
    // lone surrogate becomes an encoded U+FFFD, and a pair in the wrong order becomes two.
    const Encoding cases[] = {
        {CP_ACP, OLESTR("plain ASCII"), "plain ASCII", false},
        {CP_ACP, OLESTR("\u20AC"), "\x80", false},
        {CP_ACP, OLESTR("\u201A\u0160\u0152\u2018\u2122\u0178"), "\x82\x8A\x8C\x91\x99\x9F", false},
        {CP_ACP, OLESTR("\u0081\u008D\u008F\u0090\u009D"), "\x81\x8D\x8F\x90\x9D", false},
        {CP_ACP, OLESTR("\u00A0\u00E9\u00FF"), "\xA0\xE9\xFF", false},
        {CP_ACP, OLESTR("a\u0080b"), "a?b", true},
        {CP_ACP, OLESTR("\u4E2D"), "?", true},
        // Best fit: the nearest character the code page has.
        {CP_ACP, OLESTR("\u0100\u0101\u0130\u0141\u0142"), "AaILl", false},
        {CP_ACP, OLESTR("\u2212\u2010\u2044\u2215\u2032"), "--//'", false},
        {CP_ACP, OLESTR("\uFF21\uFF5A\u3000\u2003\u0300"), "Az  `", false},
        // A surrogate pair is two units, each written as the default character.
        {CP_ACP, OLESTR("\U0001F600"), "??", true},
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
            // Neither TRUE nor FALSE, so the comparison below holds only if the function wrote the
            // flag.
            BOOL used = -1;
            EXPECT_EQ(ToBytes(c.codePage, c.text, &used), c.bytes);
            EXPECT_EQ(used, c.usedDefault ? TRUE : FALSE);
        }
    }
}

TEST(WideCharToMultiByte, UsesGivenDefaultChar) {
    BOOL used = FALSE;
    // The given character replaces the usual question mark and still sets the flag.
    EXPECT_EQ(ToBytes(CP_ACP, OLESTR("x\u4E2D"), &used, "*"), "x*");
    EXPECT_EQ(used, TRUE);
}

TEST(WideCharToMultiByte, NoBestFitCharsGivesTheDefaultCharacter) {
    BOOL used = FALSE;
    // By best fit the first two would become A and a hyphen. With the flag both are replaced,
    // while the last has an exact byte and stays.
    EXPECT_EQ(ToBytes(CP_ACP, OLESTR("\u0100\u2212\u00E9"), &used, nullptr, WC_NO_BEST_FIT_CHARS), "??\xE9");
    EXPECT_EQ(used, TRUE);
}

TEST(WideCharToMultiByte, CompositeCheckJoinsLettersWithMarks) {
    BOOL used = FALSE;
    // The letter e and its mark become the single byte 0xE9, and S with its mark becomes 0x8A, so
    // nothing needs the default character.
    EXPECT_EQ(ToBytes(CP_ACP, OLESTR("cafe\u0301 S\u030C"), &used, nullptr, WC_COMPOSITECHECK), "caf\xE9 \x8A");
    EXPECT_EQ(used, FALSE);
    EXPECT_EQ(ToBytes(CP_ACP, OLESTR("e\u0301"), &used, nullptr, WC_COMPOSITECHECK | WC_SEPCHARS), "\xE9");
    // A pair the code page has no one character for is kept as two.
    EXPECT_EQ(ToBytes(CP_ACP, OLESTR("q\u0301"), &used, nullptr, WC_COMPOSITECHECK | WC_SEPCHARS), "q\xB4");
    // The mark on its own is written as the acute accent 0xB4, a best fit, which leaves the flag
    // unset.
    EXPECT_EQ(used, FALSE);
}

TEST(WideCharToMultiByte, CompositeCheckDropsOrReplacesWhatDoesNotJoin) {
    SKIP_UNDER_WINE("WC_DISCARDNS and WC_DEFAULTCHAR are taken as WC_SEPCHARS");
    // Starts as TRUE, so the next call has to reset it.
    BOOL used = TRUE;
    // The mark is dropped and its letter kept, which does not count as a replacement.
    EXPECT_EQ(ToBytes(CP_ACP, OLESTR("q\u0301"), &used, nullptr, WC_COMPOSITECHECK | WC_DISCARDNS), "q");
    EXPECT_EQ(used, FALSE);
    // The letter and its mark together give one default character, not two.
    EXPECT_EQ(ToBytes(CP_ACP, OLESTR("q\u0301"), &used, nullptr, WC_COMPOSITECHECK | WC_DEFAULTCHAR), "?");
    EXPECT_EQ(used, TRUE);
}

TEST(WideCharToMultiByte, Utf8RefusesDefaultCharArguments) {
    SKIP_UNDER_WINE("CP_UTF8 takes a default character, which Windows refuses");
    char bytes[8];
    BOOL used = FALSE;
    // One of the two arguments is enough for a refusal, so each is tried alone.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("a"), 1, bytes, 8, "?", nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("a"), 1, bytes, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, DocumentedFlagsAreAccepted) {
    // Plain ASCII comes out the same under each of these flags, so the loop tests only that they
    // are accepted.
    for (const DWORD flags : {MB_PRECOMPOSED, MB_COMPOSITE, MB_USEGLYPHCHARS, MB_ERR_INVALID_CHARS,
                              MB_PRECOMPOSED | MB_ERR_INVALID_CHARS}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(ToWide(CP_ACP, "plain", flags), OLESTR("plain"));
    }
    EXPECT_EQ(ToWide(CP_UTF8, "plain", MB_ERR_INVALID_CHARS), OLESTR("plain"));
    for (const DWORD flags : {WC_COMPOSITECHECK, WC_COMPOSITECHECK | WC_SEPCHARS, WC_COMPOSITECHECK | WC_DISCARDNS,
                              WC_COMPOSITECHECK | WC_DEFAULTCHAR, WC_NO_BEST_FIT_CHARS}) {
        SCOPED_TRACE(flags);
        // The opposite of the expected value, so a flag left unwritten is noticed.
        BOOL used = TRUE;
        EXPECT_EQ(ToBytes(CP_ACP, OLESTR("plain"), &used, nullptr, flags), "plain");
        EXPECT_EQ(used, FALSE);
    }
    char bytes[8];
    // This flag is tried with UTF-8 alone, because the ANSI code page does not take it.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, OLESTR("plain"), 5, bytes, 8, nullptr, nullptr), 5);
}

TEST(CodePages, InvalidCharsFlagFailsOnIllFormedInput) {
    WCHAR text[8];
    char bytes[8];
    // Cleared first, so that an error left by an earlier call cannot satisfy the check.
    SetLastError(0);
    // One bad byte fails the whole call. The valid letter before it is not reported as converted,
    // and no U+FFFD is put in as it would be without the flag.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, text, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    SetLastError(0);
    // A high surrogate at the end of the text has no partner, which makes it ill-formed.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, OLESTR("a\xD800"), 2, bytes, 8, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePages, UnknownFlagsAreRefused) {
    WCHAR text[8];
    char bytes[8];
    // Both values are spelled as DWORD because the list needs a single element type, and the plain
    // literals would have two.
    for (const DWORD flags : {DWORD{0x80000000}, DWORD{0x100}}) {
        SCOPED_TRACE(flags);
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, flags, OLESTR("a"), 1, bytes, 8, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    }
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0x80000000, "a", 1, text, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

TEST(CodePages, FlagsTheCodePageDoesNotTakeAreRefused) {
    SKIP_UNDER_WINE("MB_PRECOMPOSED and WC_NO_BEST_FIT_CHARS with UTF-8, WC_ERR_INVALID_CHARS with the ANSI code page "
                    "and MB_PRECOMPOSED with MB_COMPOSITE are accepted, which Windows documents as refused");
    WCHAR text[8];
    char bytes[8];
    // The same flag is accepted with the ANSI code page, so the refusal depends on the page.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, text, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    // The two flags ask for opposite forms of the same letter.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED | MB_COMPOSITE, "a", 1, text, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, OLESTR("a"), 1, bytes, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, OLESTR("a"), 1, bytes, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

TEST(CodePages, MinusOneLengthConvertsAndCountsTheNul) {
    // Two bytes for the accented letter, one for z and the closing NUL make three units. A null
    // target of size zero only asks for that number.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9z", -1, nullptr, 0), 3);
    WCHAR text[4] = {OLESTR('#'), OLESTR('#'), OLESTR('#'), OLESTR('#')};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9z", -1, text, 4), 3);
    // The length is given explicitly so that the NUL takes part in the comparison.
    EXPECT_EQ(OleString(text, 3), OleString(OLESTR("\u00E9z\0"), 3));

    // In the other direction the accented letter takes two bytes, so the count is four.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("\u00E9z"), -1, nullptr, 0, nullptr, nullptr), 4);
    char bytes[5] = "####";
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("\u00E9z"), -1, bytes, 5, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(bytes, 4), std::string("\xC3\xA9z\0", 4));
}

TEST(CodePages, TooSmallTargetGetsNothing) {
    WCHAR text[1] = {OLESTR('#')};
    // Two characters do not fit in one unit. The result is zero, not the number that would have
    // fitted.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", 2, text, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char bytes[2] = {'#', '#'};
    // The euro sign takes three bytes in UTF-8, one more than there is room for.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, OLESTR("\u20AC"), 1, bytes, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePages, RefusesBadArguments) {
    WCHAR text[4];
    char bytes[4];
    // No system has a code page 1234.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(1234, 0, "a", 1, text, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WideCharToMultiByte(1234, 0, OLESTR("a"), 1, bytes, 4, nullptr, nullptr), 0);
    // Each case has one bad argument: a length of zero, a null source, or a null target with a
    // size of 4. A null target is allowed only together with size zero.
    const struct {
        const char* source;
        int length;
        WCHAR* target;
    } cases[] = {{"a", 0, text}, {nullptr, 1, text}, {"a", 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.source, c.length, c.target, 4), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A negative target size is an error; -1 has its special meaning only as a source length.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, OLESTR("a"), 1, bytes, -1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, RefusesANegativeLengthOtherThanMinusOne) {
    SKIP_UNDER_WINE("any negative source length is taken as -1 (NUL-terminated)");
    WCHAR text[4];
    // Only -1 asks for the length to be found from the NUL, so -2 must not be read the same way.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -2, text, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
