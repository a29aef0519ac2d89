/*
 * Tests the text conversion helpers with tables of cases. decodeText turns bytes of a given
 * encoding into UTF-16, and encodeText goes back, reporting through a flag whether a default
 * character replaced something. Further tests cover the length bound of a TextRef view, the wide
 * and narrow copy helpers, locale comparison, and the case-fold keys that must order exactly as
 * that comparison does. A pair of local functions escapes and unescapes list items with
 * SeparatorEscapes alone, showing the table keeps ';' out of every item.
 */
#include "krn/TextConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace HV::KRN;

// One decode case: the source bytes, the encoding code handed to decodeText, and the UTF-16 text
// expected.
struct DecodeCase {
    const char* label;
    std::string bytes;
    std::int32_t encoding;
    WString expected;
};

TEST(TextConversionTest, DecodeTable) {
    // Windows-1252 keeps its five undefined bytes as the same-numbered control characters, and any
    // code not listed, even a negative one, decodes as UTF-8. An invalid UTF-8 byte or a truncated
    // sequence becomes U+FFFD. In the percent form two hex digits give one byte that is then read
    // as UTF-8; a single non-hex digit counts as 0, so "%4z" gives 0x40 '@', while two bad digits
    // give NUL, which ends the text. An escape with under two characters left stays literal.
    const DecodeCase cases[] = {
        {"cp1252 euro", "\x80", kTextEncodingWindows1252, u"\u20AC"},
        {"cp1252 undefined byte kept", "\x81\x8D\x8F\x90\x9D", kTextEncodingWindows1252,
         u"\u0081\u008D\u008F\u0090\u009D"},
        {"cp1252 latin", "caf\xE9", kTextEncodingLatin1, u"caf\u00E9"},
        {"ansi is cp1252", "\x80\x9F", kTextEncodingAnsi, u"\u20AC\u0178"},
        {"mac roman", "\x80\x8E\xA5", kTextEncodingMacintosh, u"\u00C4\u00E9\u2022"},
        {"utf8", "\xC3\xA9\xF0\x9F\x8E\xB5", kTextEncodingUtf8, u"\u00E9\U0001F3B5"},
        {"utf8 for any other value", "\xC3\xA9", 77, u"\u00E9"},
        {"utf8 for a negative value", "\xC3\xA9", -1, u"\u00E9"},
        {"invalid utf8", "a\xFF" "b", kTextEncodingUtf8, u"a\uFFFDb"},
        {"truncated utf8 sequence", "a\xE2\x82", kTextEncodingUtf8, u"a\uFFFD"},
        {"percent escapes", "%41%62c", kTextEncodingPercentUtf8, u"Abc"},
        {"percent escapes to utf8", "%C3%A9t%c3%a9", kTextEncodingPercentUtf8, u"\u00E9t\u00E9"},
        {"invalid digits give NUL", "a%zzb", kTextEncodingPercentUtf8, u"a"},
        {"one invalid digit counts as 0", "%4z", kTextEncodingPercentUtf8, u"@"},
        {"trailing escape of one char", "ab%4", kTextEncodingPercentUtf8, u"ab%4"},
        {"trailing percent", "ab%", kTextEncodingPercentUtf8, u"ab%"},
        {"NUL ends cp1252", std::string("ab\0cd", 5), kTextEncodingWindows1252, u"ab"},
        {"NUL ends utf8", std::string("ab\0cd", 5), kTextEncodingUtf8, u"ab"},
        {"NUL ends percent source", std::string("a\0%41", 5), kTextEncodingPercentUtf8, u"a"},
        {"empty", "", kTextEncodingUtf8, u""},
    };
    for (const DecodeCase& c : cases) {
        // A TextRef built from std::string covers the bytes behind an embedded NUL too, yet
        // decoding stops at the NUL.
        EXPECT_EQ(decodeText(TextRef(c.bytes), c.encoding), c.expected) << c.label;
    }
}

TEST(TextConversionTest, DecodeStopsAtTheViewLength) {
    // The view covers part of the buffer only: nothing behind it may be read
    // (an escape cut by the length stays literal).
    const char buffer[] = "%41%4";
    // Length 5 leaves the last escape one digit inside the view, so it stays literal; length 4
    // leaves a lone '%', and a UTF-8 view of 3 keeps the escape text as it is.
    EXPECT_EQ(decodeText(TextRef(buffer, 5), kTextEncodingPercentUtf8), u"A%4");
    EXPECT_EQ(decodeText(TextRef(buffer, 4), kTextEncodingPercentUtf8), u"A%");
    EXPECT_EQ(decodeText(TextRef(buffer + 3, 2), kTextEncodingPercentUtf8), u"%4");
    EXPECT_EQ(decodeText(TextRef(buffer, 3), kTextEncodingUtf8), u"%41");

    // A heap block of exactly these bytes, no NUL behind them: under ASan a
    // read past the length is reported.
    const std::vector<char> exact = {'a', '%', '4'};
    EXPECT_EQ(decodeText(TextRef(exact.data(), exact.size()), kTextEncodingPercentUtf8), u"a%4");
    EXPECT_EQ(decodeText(TextRef(exact.data(), exact.size()), kTextEncodingWindows1252), u"a%4");
    EXPECT_EQ(widenBytes(TextRef(exact.data(), exact.size())), u"a%4");
}

TEST(TextConversionTest, DecodeOfWideViewKeepsText) {
    const WString wide = u"abc\0de";
    // A wide view is kept as it is up to its first NUL, whatever encoding is named.
    EXPECT_EQ(decodeText(TextRef(wide.data(), 6), kTextEncodingWindows1252), u"abc");
}

// One encode case; usedDefault says whether encodeText must report that a default character was
// written.
struct EncodeCase {
    const char* label;
    WString text;
    std::int32_t encoding;
    std::string expected;
    bool usedDefault;
};

TEST(TextConversionTest, EncodeTable) {
    const EncodeCase cases[] = {
        {"cp1252 euro", u"\u20AC1", kTextEncodingWindows1252, "\x80" "1", false},
        {"cp1252 undefined kept", u"\u0081", kTextEncodingWindows1252, "\x81", false},
        {"cp1252 unmappable", u"a\u4E2Db", kTextEncodingWindows1252, "a?b", true},
        {"cp1252 pair is one default char", u"a\U0001F3B5b", kTextEncodingLatin1, "a?b", true},
        {"mac roman", u"\u00C4\u2022", kTextEncodingMacintosh, "\x80\xA5", false},
        {"mac roman unmappable", u"\u20AC\u0081", kTextEncodingMacintosh, "\xDB?", true},
        {"utf8", u"\u00E9\U0001F3B5", kTextEncodingUtf8, "\xC3\xA9\xF0\x9F\x8E\xB5", false},
        {"utf8 lone surrogate", u"a\xD800", kTextEncodingUtf8, "a\xEF\xBF\xBD", false},
        {"encoding 4 writes utf8", u"%\u00E9", kTextEncodingPercentUtf8, "%\xC3\xA9", false},
        {"NUL ends the text", WString(u"ab\0\u4E2D", 4), kTextEncodingWindows1252, "ab", false},
    };
    for (const EncodeCase& c : cases) {
        // The flag starts at the opposite of the expected value, so the check passes only if
        // encodeText writes it.
        bool usedDefault = !c.usedDefault;
        EXPECT_EQ(encodeText(c.text, c.encoding, &usedDefault), c.expected) << c.label;
        EXPECT_EQ(usedDefault, c.usedDefault) << c.label;
    }
    // A null flag pointer is accepted and the text is still converted.
    EXPECT_EQ(encodeText(u"\u4E2D", kTextEncodingWindows1252, nullptr), "?");
}

TEST(TextConversionTest, CodePagesRoundTripEveryByte) {
    for (int encoding : {kTextEncodingWindows1252, kTextEncodingMacintosh}) {
        // Byte 0 is left out because a NUL ends the text; every other byte must decode and encode
        // back to itself without a default character.
        for (int b = 1; b < 256; ++b) {
            const std::string byte(1, static_cast<char>(b));
            bool usedDefault = true;
            EXPECT_EQ(encodeText(decodeText(TextRef(byte), encoding), encoding, &usedDefault), byte)
                << "encoding " << encoding << " byte " << b;
            EXPECT_FALSE(usedDefault);
        }
    }
}

TEST(TextConversionTest, Utf8Helpers) {
    EXPECT_EQ(fromUTF8("Caf\xC3\xA9"), u"Caf\u00E9");
    EXPECT_EQ(fromUTF8(nullptr), u"");
    EXPECT_EQ(toUTF8(u"Caf\u00E9"), "Caf\xC3\xA9");
}

TEST(TextConversionTest, WidenBytesSignExtends) {
    const std::string bytes("A\x7F\x80\xFF\0z", 6);
    // Each byte is widened as a signed char, so 0x80 becomes 0xFF80 and 0xFF becomes 0xFFFF, and a
    // NUL is copied instead of ending the text.
    EXPECT_EQ(widenBytes(TextRef(bytes)), WString(u"A\u007F\uFF80\uFFFF\0z", 6));
}

TEST(TextConversionTest, CopyWide) {
    const WString source = u"ab\U0001F3B5xyz";   // units: a b D83C DFB5 x y z
    ASSERT_EQ(source[2], 0xD83C);

    struct Case { std::size_t maxUnits; std::size_t kept; };
    // maxUnits counts the terminating NUL, so at most maxUnits − 1 units are copied. With 4, the
    // units a, b and 0xD83C would fit, but the high surrogate without its pair is dropped, leaving
    // 2.
    const Case cases[] = {
        {4, 2},   // the cut would leave a high surrogate: it goes too
        {5, 4},   // the pair fits whole
        {3, 2},
        {1, 0},
        {8, 7},   // fits with its NUL
        {20, 7},
    };
    for (const Case& c : cases) {
        WChar buffer[24];
        for (WChar& u : buffer) u = u'#';
        EXPECT_EQ(copyWide(buffer, source.c_str(), c.maxUnits), c.kept) << c.maxUnits;
        EXPECT_EQ(WString(buffer), source.substr(0, c.kept)) << c.maxUnits;
        // Nothing is written behind the buffer.
        EXPECT_EQ(buffer[c.maxUnits], u'#') << c.maxUnits;
    }
    WChar untouched = u'#';
    // With maxUnits 0 nothing is written, not even a NUL.
    EXPECT_EQ(copyWide(&untouched, source.c_str(), 0), 0u);
    EXPECT_EQ(untouched, u'#');
}

TEST(TextConversionTest, CopyNarrowToWide) {
    WChar buffer[8];
    for (WChar& u : buffer) u = u'#';
    // The limit of 4 leaves room for 3 characters and the NUL, and the byte 0xE9 is sign-extended
    // to 0xFFE9.
    EXPECT_EQ(copyNarrowToWide(buffer, "ab\xE9xyz", 4), 3u);
    EXPECT_EQ(WString(buffer), u"ab\uFFE9");
    EXPECT_EQ(buffer[4], u'#');
    EXPECT_EQ(copyNarrowToWide(buffer, "hi", 8), 2u);
    EXPECT_EQ(WString(buffer), u"hi");
}

TEST(TextConversionTest, CompareTextLocale) {
    struct Case { WString a; WString b; bool caseSensitive; int expected; };
    // Results are -1, 0 or 1: without case "abc" equals "ABC", with case the lower-case text sorts
    // above, and a prefix sorts before the longer text.
    const Case cases[] = {
        {u"abc", u"ABC", false, 0},
        {u"abc", u"ABC", true, 1},
        {u"\u00C9t\u00E9", u"\u00E9T\u00C9", false, 0},
        {u"abc", u"abd", false, -1},
        {u"abd", u"ABC", false, 1},
        {u"ab", u"abc", false, -1},
        {u"abc", u"ab", true, 1},
        {u"", u"", true, 0},
        // Code points, not units: a supplementary character sorts above U+FFxx.
        {u"\U0001F3B5", u"\uFF21", true, 1},
        // The texts end at their first NUL.
        {WString(u"ab\0x", 4), WString(u"AB\0y", 4), false, 0},
        {WString(u"ab\0x", 4), u"ab", true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareTextLocale(c.a, c.b, c.caseSensitive), c.expected)
            << toUTF8(c.a) << " / " << toUTF8(c.b) << " cs=" << c.caseSensitive;
    }
}

// A column orders its texts by keys made once; every pair of keys must
// compare as the texts compare, or the column would sort and merge values
// differently from a comparison of the texts.
TEST(TextConversionTest, CaseFoldKeysCompareAsTheirTexts) {
    const WString texts[] = {
        u"", u"a", u"A", u"ab", u"AB", u"aB\u00C9", u"ab\u00E9", u"b", u"Z", u"_",
        u"Stra\u00DFe", u"STRASSE", u"\u1E9E", u"\u00DF", u"\u212A", u"k",   // sharp s, Kelvin sign
        u"\u03A3\u0391", u"\u03C3\u03B1", u"\u03C2\u03B1",                   // sigma forms
        u"\U00010400x", u"\U00010428X", u"\U00010428y",                       // Deseret: folds above the BMP
        u"\uFFFD", u"\uFF21", u"\uFF41", u"\U00010000", u"\U0001F3B5",
        WString(1, char16_t(0xD800)), WString(1, char16_t(0xDC00)),          // lone surrogates
        WString{char16_t(0xD800), u'a'}, WString{u'a', char16_t(0xDC00)},
        WString{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
        WString{char16_t(0xDBFF), char16_t(0xE000)}, WString{char16_t(0xD800), char16_t(0xDBFF)},
        WString(u"ab\0x", 4), WString(u"AB\0y", 4), WString(u"\0a", 2),     // ends at the first NUL
        u"Music/Artist 0001/Album 00004 (2019)/01 - Track.mp3",
        u"Music/artist 0001/Album 00004 (2019)/01 - TRACK.MP3",
        u"Music/Artist 0001/Album 00004 (2019)/02 - Track.mp3",
    };
    for (const WString& a : texts) {
        for (const WString& b : texts) {
            // Every ordered pair, a text with itself included, must give the same result from the
            // keys as from compareTextLocale without case.
            EXPECT_EQ(compareCaseFoldKeys(caseFoldKey(a), caseFoldKey(b)), compareTextLocale(a, b, false))
                << toUTF8(a) << " / " << toUTF8(b);
        }
    }
    // A key is the text folded to lower case and cut at its first NUL.
    EXPECT_EQ(caseFoldKey(u"AbC\u00C9"), WString(u"abc\u00E9"));
    EXPECT_EQ(caseFoldKey(WString(u"Ab\0Cd", 5)), WString(u"ab"));
}

TEST(TextConversionTest, CompareWideNarrow) {
    EXPECT_EQ(compareWideNarrow(u"abc", "abc"), 0);
    EXPECT_EQ(compareWideNarrow(u"abd", "abc"), 1);
    // The result is the difference of the first differing units; the wide text ends first, so its
    // NUL is compared with 'c', giving -'c'.
    EXPECT_EQ(compareWideNarrow(u"ab", "abc"), -'c');
    EXPECT_EQ(compareWideNarrow(u"\uFFE9", "\xE9"), 0);   // the byte is sign-extended
    // 0x00E9 minus the sign-extended 0xFFE9.
    EXPECT_EQ(compareWideNarrow(u"\u00E9", "\xE9"), 0x00E9 - 0xFFE9);
    // Both texts end at their first NUL, so the units that differ after it are not compared.
    EXPECT_EQ(compareWideNarrow(WString(u"a\0b", 3), std::string("a\0c", 3)), 0);
}

TEST(TextConversionTest, UpperCaseAndEquality) {
    WString text = u"mix\u00E9d \u0444 1\U0001F3B5";
    // Letters outside ASCII, é and ф, are upper-cased too, while digits and the supplementary
    // character stay as they are.
    upperCaseInPlace(text);
    EXPECT_EQ(text, u"MIX\u00C9D \u0424 1\U0001F3B5");
    EXPECT_TRUE(wstringEquals(u"abc", u"abc"));
    EXPECT_FALSE(wstringEquals(u"abc", u"ABC"));
    // The full length is compared, so a trailing NUL makes the texts differ.
    EXPECT_FALSE(wstringEquals(WString(u"abc\0", 4), u"abc"));
}

TEST(TextConversionTest, TextRefViews) {
    const WString wide = u"wide";
    const std::string narrow = "nar";
    const TextRef w(wide);
    const TextRef n(narrow);
    // A TextRef records whether it views wide or narrow data, and the getter for the other kind
    // returns null.
    EXPECT_TRUE(w.isWide());
    EXPECT_EQ(w.length(), 4u);
    EXPECT_EQ(w.wideData(), wide.data());
    EXPECT_EQ(w.narrowData(), nullptr);
    EXPECT_FALSE(n.isWide());
    EXPECT_EQ(n.length(), 3u);
    EXPECT_EQ(n.narrowData(), narrow.data());
    EXPECT_EQ(n.wideData(), nullptr);
}

}  // namespace

namespace {

// A list item escaped and read back with the table alone, as a keeper of
// ';'-separated lists does.
WString escapeItem(WStringView text) {
    WString out;
    // A character equal to an entry's single-character plain text is replaced by that entry's
    // escaped text; any other character is copied.
    for (char16_t c : text) {
        bool replaced = false;
        for (const SeparatorEscape& e : SeparatorEscapes) {
            if (e.plain.size() == 1 && e.plain[0] == c) {
                out += e.escaped;
                replaced = true;
            }
        }
        if (!replaced) out += c;
    }
    return out;
}

WString unescapeItem(WStringView text) {
    WString out;
    // At each position the entries are tried in table order, and the first escaped text found
    // there is replaced by its plain text; otherwise one character is copied.
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const SeparatorEscape& e : SeparatorEscapes) {
            if (text.substr(i, e.escaped.size()) == e.escaped) {
                out += e.plain;
                i += e.escaped.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace

TEST(TextConversionTest, SeparatorEscapesKeepTheSeparatorOutOfItems) {
    // The backslash is escaped too, so an item that already contains "\s" or "\b" unescapes back
    // to itself instead of turning into a separator.
    EXPECT_EQ(SeparatorEscapes[0].escaped, u"\\b");
    EXPECT_EQ(SeparatorEscapes[0].plain, u"\\");
    EXPECT_EQ(SeparatorEscapes[1].escaped, u"\\s");
    EXPECT_EQ(SeparatorEscapes[1].plain, u";");
    const WString items[] = {u"", u"a;b", u"C:\\Music\\", u"\\s", u"\\b;\\", u";;", u"x\\"};
    for (const WString& item : items) {
        const WString escaped = escapeItem(item);
        EXPECT_EQ(escaped.find(u';'), WString::npos);
        EXPECT_EQ(unescapeItem(escaped), item);
    }
    // "a\b;c" becomes a, "\b" for the backslash, b, "\s" for ';', then c.
    EXPECT_EQ(escapeItem(u"a\\b;c"), u"a\\bb\\sc");
}
