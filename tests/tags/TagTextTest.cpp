// Text at the edge between the program and TagLib: every text read from a
// tag is cleaned the same way, and UTF-16 crosses whole in both directions;
// a text chunk's bytes are decoded one way for every format.
#include "tags/TagText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"

namespace HV::DB {
namespace {

TEST(TagText, CleaningAndCrossingToTagLib) {
    struct CleanRow {
        std::u16string text, clean;
    } cleans[] = {
        {u"a\tb", u"a b"},        {u"   ", u""},           {u"\t\n", u""},
        {u"u\u0308ber", u"\u00fcber"}, {u"x\u0308", u"x"}, {u"A\u0308O\u0308U\u0308a\u0308o\u0308", u"\u00c4\u00d6\u00dc\u00e4\u00f6"},
        {u"u\u0308\u0308", u"\u00fc"}, {u"\u0308u", u"u"},  {u" kept ", u" kept "},
    };
    for (const CleanRow& row : cleans) EXPECT_EQ(cleanTagText(row.text), row.clean) << HV::PAL::utf16ToUtf8(row.text);

    // A surrogate pair and an embedded NUL survive the round trip.
    const std::u16string text(u"a\U0001F3B5\0b", 5);
    EXPECT_EQ(fromTagLibString(toTagLibString(text)), text);
}

// A text chunk: UTF-8 when its bytes are, else Windows-1252, up to its first
// NUL and its bound.
TEST(TagText, ChunkTextIsUtf8WhenWellFormedElseWindows1252) {
    const std::string cut = std::string(1021, 'a') + "\xE2\x80\x99";  // the quote split at byte 1,023
    const struct {
        const char* what;
        std::string bytes;
        std::u16string text;
    } rows[] = {
        {"UTF-8 e-acute", "\xC3\xA9", u"\u00e9"},
        {"Windows-1252 e-acute and A", "\xE9\x41", u"\u00e9A"},
        {"a three-byte character", "Don\xE2\x80\x99t", u"Don\u2019t"},
        {"euro, dash, CJK", "\xE2\x82\xAC \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC", u"\u20ac \u2013 \u65e5\u672c"},
        {"a four-byte character", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"UTF-8, then a byte that is none", "\xC3\xA9\x93", u"\u00c3\u00a9\u201c"},
        {"an overlong form is none", "\xC0\xAF", u"\u00c0\u00af"},
        {"a surrogate encoded is none", "\xED\xA0\x80", u"\u00ed\u00a0\u20ac"},
        {"a NUL ends the text", std::string("ab\0cd", 5), u"ab"},
        {"a character cut at 1,023 bytes is dropped", cut, std::u16string(1021, u'a')},
        {"a character cut short before 1,023 bytes is none", "ab\xE2\x80", u"ab\u00e2\u20ac"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decodeChunkText(reinterpret_cast<const std::uint8_t*>(row.bytes.data()), row.bytes.size()), row.text)
            << row.what;
    }
}

}  // namespace
}  // namespace HV::DB
