// Text across the host boundary: UTF-16 and UTF-8, whole length both ways.
#include "errors/text.h"

#include <gtest/gtest.h>

#include "errors/exception.h"

using namespace quillmere;

namespace {

// Text goes from BSTR to UTF-8 and back and must return unchanged, with explicit lengths so that
// an embedded NUL survives. ToUtf8Text is the stricter form: it refuses a NUL and names the
// argument in its message.
TEST(Text, ConvertsWholeLengthBothWays) {
    const std::u16string cases[] = {u"", u"plain", std::u16string(u"a\0b", 3), u"é€😀"};
    for (const std::u16string& text : cases) {
        BstrHolder bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
        const std::string utf8 = ToUtf8(bstr.get());
        BstrHolder back(ToBstr(utf8));
        ASSERT_NE(back.get(), nullptr);
        EXPECT_EQ(back.view(), text);
    }
    EXPECT_EQ(ToUtf8(static_cast<BSTR>(nullptr)), "");
    // Two, three and four bytes; the last character is a surrogate pair that must join into one
    // sequence.
    EXPECT_EQ(ToUtf8(std::u16string_view(u"é€😀")), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Text, TextForTheInterpreterRefusesNul) {
    BstrHolder fine(SysAllocString(u"abc"));
    EXPECT_EQ(ToUtf8Text(fine.get(), "Name"), "abc");
    BstrHolder withNul(SysAllocStringLen(u"a\0c", 3));
    try {
        ToUtf8Text(withNul.get(), "Name");
        ADD_FAILURE() << "not refused";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.message, "Name contains a NUL character.");
    }
}

}  // namespace
