// Text of other character sets made UTF-8 as a browser reads those sets.
#include "values/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace plotwise {
namespace {

struct Case {
    const char* label;
    std::string bytes;
    std::string utf8;
};

TEST(Utf8FromCharset, ReadsEachSetAsABrowserDoes)
{
    const Case cases[] = {
        {"UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        // Browsers read Latin-1 and ASCII as windows-1252: 0x80 is the euro.
        {"ISO-8859-1", "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"us-ascii", "\x80", "\xE2\x82\xAC"},
        {"Shift_JIS", "\x93\x8C\x8B\x9E", "\xE6\x9D\xB1\xE4\xBA\xAC"}, // 東京
        {"GB2312", "\xB1\xB1\xBE\xA9", "\xE5\x8C\x97\xE4\xBA\xAC"},    // 北京
        {"Big5", "\xA5\x78\xA5\x5F", "\xE5\x8F\xB0\xE5\x8C\x97"},      // 台北, a backslash byte in it
        {"EUC-KR", "\xBC\xAD\xBF\xEF", "\xEC\x84\x9C\xEC\x9A\xB8"},    // 서울
        {"KOI8-R", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},        // При, a set with its own decoder
        {"windows-1250", "\x8A", "\xC5\xA0"},                          // Š
        {"x-no-such-set", "\x80", "\xE2\x82\xAC"},                     // what browsers fall back to
        {"Shift_JIS", "A\x81", "A\xEF\xBF\xBD"},                       // a cut character: U+FFFD
    };
    for (const Case& c : cases) {
        Utf8FromCharset text(c.label);
        std::string out = "<";
        text.Append(out, c.bytes);
        EXPECT_EQ(out, "<" + c.utf8) << c.label;
    }
}

TEST(BrowserCharset, KnowsTheNamesBrowsersKnowInAnyCase)
{
    EXPECT_EQ(BrowserCharsetOf("SJIS"), BrowserCharset::ShiftJis);
    EXPECT_EQ(BrowserCharsetOf("gbk"), BrowserCharset::Gb18030);
    EXPECT_EQ(BrowserCharsetOf("Latin1"), BrowserCharset::Windows1252);
    EXPECT_EQ(BrowserCharsetOf("utf8"), BrowserCharset::Utf8);
    EXPECT_EQ(BrowserCharsetOf("koi8-r"), BrowserCharset::Other);
}

} // namespace
} // namespace plotwise
