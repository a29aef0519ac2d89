/*
 * Tests the platform text layer: UTF-8 to UTF-16 decoding with replacement of ill-formed input,
 * per-position sequence analysis, UTF-16 to UTF-8 encoding, the mapping between Linux byte names
 * and the program's UTF-16 path form, two single-byte code pages, simple case folding and code
 * point ordering. Results are compared as hex strings built by the two local helpers, so a failure
 * prints every unit. The name-mapping tests check both directions, and a random round trip covers
 * 50000 byte strings.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace HV::PAL;

namespace {

// Each unit becomes four hex digits and a space, so a mismatch shows the exact units, including
// surrogates and NULs; buf's 8 chars hold "XXXX " and its terminator.
std::string hex(std::u16string_view s) {
    std::string out;
    char buf[8];
    for (char16_t u : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

// Each byte becomes two hex digits and a space; it is read as unsigned char so 0xFF prints as FF
// and not as a sign-extended value, and buf's 4 chars hold "XX " and its terminator.
std::string hexBytes(std::string_view s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

}  // namespace

TEST(Utf8Decoding, ValidAndInvalidSequences) {
    const char16_t R = kReplacementChar;
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string expected;
    };
    // Ill-formed input gets one replacement per maximal subpart: a three-byte lead with one trail
    // and no more becomes a single R, while an overlong C0 lead is refused alone and its trail
    // byte gets an R of its own.
    const Case cases[] = {
        {"ascii", "Ab1", u"Ab1"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"lone trail byte", "a\x80" "b", {u'a', R, u'b'}},
        {"C0 overlong", "\xC0\xAF", {R, R}},
        {"E0 overlong: lead alone", "\xE0\x80\xAF", {R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"F5 lead", "\xF5\x80", {R, R}},
        {"FF byte", "\xFF", {R}},
        {"truncated three", "\xE2\x82", {R}},
        {"truncated then ascii", "\xE2\x82" "A", {R, u'A'}},
        {"truncated four", "\xF0\x9F\x8E", {R}},
        // The example of maximal subparts from the Unicode standard.
        {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(utf8ToUtf16(c.bytes)), hex(c.expected)) << c.what;
    }
}

// The sequence at a position: its length when well-formed, else its
// maximal subpart, and whether only the end of the bytes cut it short.
TEST(Utf8Decoding, OneSequenceAndWhereItIsCut) {
    // Length is zero whenever the sequence is not well-formed; subpart then tells how many bytes
    // one replacement covers, and cut separates input that ran out from input broken by a wrong
    // byte, e.g. "\xE2\x82" has subpart 2 and cut true, but with 'A' after it cut is false.
    const struct {
        const char* what;
        std::string bytes;
        std::size_t at, length, subpart;
        bool cut;
    } rows[] = {
        {"ascii", "A", 0, 1, 1, false},
        {"three bytes", "\xE2\x82\xAC", 0, 3, 3, false},
        {"four bytes after ascii", "a\xF0\x9F\x8E\xB5", 1, 4, 4, false},
        {"three bytes cut after two", "\xE2\x82", 0, 0, 2, true},
        {"four bytes cut after three", "\xF0\x9F\x8E", 0, 0, 3, true},
        {"a lead byte last", "a\xC3", 1, 0, 1, true},
        {"a wrong trail byte", "\xE2\x82" "A", 0, 0, 2, false},
        {"overlong", "\xE0\x80", 0, 0, 1, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 1, false},
        {"a trail byte last leads nothing", "\x80", 0, 0, 1, false},
    };
    for (const auto& row : rows) {
        // at is a byte offset into bytes, as the row starting with 'a' shows.
        const Utf8Sequence sequence = utf8SequenceAt(row.bytes, row.at);
        EXPECT_EQ(sequence.length, row.length) << row.what;
        EXPECT_EQ(sequence.subpart, row.subpart) << row.what;
        EXPECT_EQ(sequence.cut, row.cut) << row.what;
    }
}

TEST(Utf8Encoding, PairsEncodeLoneSurrogatesBecomeReplacement) {
    // Well-formed input takes one to four bytes per code point, and the last code point is a
    // surrogate pair in UTF-16.
    EXPECT_EQ(hexBytes(utf16ToUtf8(u"a\u00E9\u20AC\U0001F3B5")),
              hexBytes("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"));
    // Each lone surrogate, high or low, becomes its own three-byte U+FFFD, while the unit between
    // them passes through unchanged.
    const std::u16string lone = {0xD800, u'x', 0xDC80, 0xDBFF};
    EXPECT_EQ(hexBytes(utf16ToUtf8(lone)),
              hexBytes("\xEF\xBF\xBD" "x" "\xEF\xBF\xBD\xEF\xBF\xBD"));
    // A high surrogate at the very end, and a reversed pair.
    const std::u16string reversed = {0xDC00, 0xD800};
    // A low surrogate before a high one is no pair, so each becomes U+FFFD.
    EXPECT_EQ(hexBytes(utf16ToUtf8(reversed)), hexBytes("\xEF\xBF\xBD\xEF\xBF\xBD"));
}

// Program names use '\' as separator; a native backslash becomes U+F05C so it is not read as a
// separator, and each byte outside a well-formed sequence becomes 0xDC00 plus the byte (0xFF gives
// 0xDCFF). Native bytes spelling U+F05C are taken as raw bytes too, so mapping back restores the
// bytes and not a backslash.
TEST(NativeNames, MappingBothWays) {
    struct Case {
        const char* what;
        std::string native;
        std::u16string program;
    };
    const Case cases[] = {
        {"plain path", "/home/me/a.mp3", u"\\home\\me\\a.mp3"},
        {"backslash in a name", "/x/a\\b.mp3", u"\\x\\a\uF05Cb.mp3"},
        {"invalid byte", "/x/\xFF.mp3", std::u16string(u"\\x\\") + char16_t(0xDCFF) + u".mp3"},
        {"encoded surrogate", "\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},
        {"overlong slash", "\xC0\xAF", {0xDCC0, 0xDCAF}},
        {"U+F05C spelled out", "\xEF\x81\x9C", {0xDCEF, 0xDC81, 0xDC9C}},
        {"truncated then slash", "\xE2\x82/", {0xDCE2, 0xDC82, u'\\'}},
        {"latin", "caf\xC3\xA9", u"caf\u00E9"},
        {"supplementary", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"supplementary before raw byte", "\xF0\x90\x80\x80\x80", {0xD800, 0xDC00, 0xDC80}},
    };
    // Every row is checked in both directions, so each mapping must undo the other exactly.
    for (const Case& c : cases) {
        EXPECT_EQ(hex(fromNative(c.native)), hex(c.program)) << c.what;
        EXPECT_EQ(hexBytes(toNative(c.program)), hexBytes(c.native)) << c.what;
    }
}

TEST(NativeNames, ProgramOnlyUnitsHaveAFixedNativeForm) {
    // Surrogates outside the raw-byte range cannot come from a Linux name;
    // they go out as U+FFFD rather than as invalid bytes.
    const std::u16string odd = {0xD800, u'a', 0xDC41, 0xDC7F};
    // 0xDC41 and 0xDC7F lie below 0xDC80, where the raw-byte units of the mapping cases start, so
    // they are not turned back into bytes 0x41 and 0x7F.
    EXPECT_EQ(hexBytes(toNative(odd)),
              hexBytes("\xEF\xBF\xBD" "a" "\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(NativeNames, RandomByteStringsRoundTrip) {
    // A fixed seed makes any failing string reproducible.
    std::mt19937 rng(20240611);
    // Biased towards bytes that make or break UTF-8 sequences.
    const unsigned char interesting[] = {0x00, 0x2F, 0x5C, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90,
                                         0x9C, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                         0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    // Lengths run from 0 to 24, so the empty string is covered as well.
    std::uniform_int_distribution<int> length(0, 24);
    // One draw in four takes any byte; the other three take a byte from the interesting list.
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<std::size_t> which(0, sizeof interesting - 1);
    for (int n = 0; n < 50000; ++n) {
        std::string bytes;
        const int len = length(rng);
        for (int i = 0; i < len; ++i) {
            bytes.push_back(static_cast<char>(pick(rng) == 0 ? anyByte(rng) : interesting[which(rng)]));
        }
        const std::u16string program = fromNative(bytes);
        // ASSERT stops at the first failing string rather than reporting thousands of failures.
        ASSERT_EQ(hexBytes(toNative(program)), hexBytes(bytes));
        // The program form never holds a '/' (it became '\').
        ASSERT_EQ(program.find(u'/'), std::u16string::npos);
    }
}

TEST(CodePages, Windows1252) {
    // The rows cover ASCII, bytes in 0x80 to 0x9F that map to other code points, and the five in
    // that range that map to themselves (0x81, 0x8D, 0x8F, 0x90, 0x9D).
    const std::pair<int, char16_t> known[] = {
        {0x41, u'A'},     {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F},
        {0x90, 0x0090},   {0x9D, 0x009D}, {0x8A, 0x0160}, {0x99, 0x2122}, {0x9F, 0x0178},
        {0xA0, 0x00A0},   {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const auto& [byte, unit] : known) {
        EXPECT_EQ(decodeCp1252(static_cast<std::uint8_t>(byte)), unit) << std::hex << byte;
    }
    // Every byte comes back: the table holds no unit twice.
    for (int b = 0; b < 256; ++b) {
        // Encoding returns the byte as an int, or -1 for a unit that has no byte.
        EXPECT_EQ(encodeCp1252(decodeCp1252(static_cast<std::uint8_t>(b))), b) << b;
    }
    EXPECT_EQ(encodeCp1252(0x0080), -1);   // 0x80 is the euro sign
    EXPECT_EQ(encodeCp1252(0x0100), -1);
    EXPECT_EQ(encodeCp1252(0x03A9), -1);
    // The raw-byte unit 0xDC80 has no byte in this code page either.
    EXPECT_EQ(encodeCp1252(0xDC80), -1);
}

TEST(CodePages, MacRoman) {
    // Here the high half is remapped throughout: 0xDB decodes to U+20AC and 0xF0 to a private-use
    // code point.
    const std::pair<int, char16_t> known[] = {
        {0x41, u'A'},   {0x80, 0x00C4}, {0x8E, 0x00E9}, {0xA5, 0x2022}, {0xA7, 0x00DF},
        {0xBD, 0x03A9}, {0xCA, 0x00A0}, {0xDB, 0x20AC}, {0xDE, 0xFB01}, {0xF0, 0xF8FF},
        {0xF5, 0x0131}, {0xFF, 0x02C7},
    };
    for (const auto& [byte, unit] : known) {
        EXPECT_EQ(decodeMacRoman(static_cast<std::uint8_t>(byte)), unit) << std::hex << byte;
    }
    for (int b = 0; b < 256; ++b) {
        // A round trip over all 256 bytes shows that the decode table holds no unit twice.
        EXPECT_EQ(encodeMacRoman(decodeMacRoman(static_cast<std::uint8_t>(b))), b) << b;
    }
    EXPECT_EQ(encodeMacRoman(0x00A4), -1);   // the old currency sign gave way to the euro
    // U+0081 has no byte here, although the Windows-1252 table above decodes 0x81 to it.
    EXPECT_EQ(encodeMacRoman(0x0081), -1);
    EXPECT_EQ(encodeMacRoman(0x00FE), -1);
}

TEST(CaseFolding, SimpleFoldingPerCodePoint) {
    // Simple folding maps one code point to one; code points with only a multi-character folding
    // stay as they are, both sigma forms fold to U+03C3, and surrogate code points and U+10FFFF
    // fold to themselves.
    const std::pair<char32_t, char32_t> cases[] = {
        {U'A', U'a'},       {U'z', U'z'},         {U'@', U'@'},         {0x00C9, 0x00E9},
        {0x00DF, 0x00DF},   // sharp s has only a full folding
        {0x1E9E, 0x00DF},   {0x03A3, 0x03C3},     {0x03C2, 0x03C3},     {0x03C3, 0x03C3},
        {0x0130, 0x0130},   // capital I with dot: no simple folding
        {0x0049, 0x0069},   {0x212A, U'k'},       {0xFF21, 0xFF41},     {0x10400, 0x10428},
        {0x10428, 0x10428}, {0x1E900, 0x1E922},   {0xD800, 0xD800},     {0x10FFFF, 0x10FFFF},
    };
    for (const auto& [from, to] : cases) {
        // Cast to uint32 so a failure prints numbers instead of raw char32_t values.
        EXPECT_EQ(static_cast<std::uint32_t>(foldCase(from)), static_cast<std::uint32_t>(to))
            << std::hex << static_cast<std::uint32_t>(from);
    }
}

TEST(CaseFolding, UpperCaseUnits) {
    // Mapping works on single units, so surrogate halves come back unchanged; dotless i becomes
    // plain I, the micro sign becomes capital mu, and final sigma becomes capital sigma.
    const std::pair<char16_t, char16_t> cases[] = {
        {u'a', u'A'},     {u'A', u'A'},     {u'1', u'1'},     {0x00E9, 0x00C9}, {0x00FF, 0x0178},
        {0x03C2, 0x03A3}, {0x00DF, 0x00DF}, {0x0131, u'I'},   {0x00B5, 0x039C}, {0xFF41, 0xFF21},
        {0xD801, 0xD801}, {0xDC28, 0xDC28},
    };
    for (const auto& [from, to] : cases) {
        EXPECT_EQ(upperCaseUnit(from), to) << std::hex << static_cast<unsigned>(from);
    }
}

// Code point order over UTF-16, where units at and above the surrogates do
// not sort as their code points; checked against the decoded code points.
TEST(CaseFolding, CompareCodePoints) {
    // Turns each valid surrogate pair into its code point and keeps any unpaired unit as its own
    // value, giving the reference order; e.g. 0xD800 0xDC00 gives 0x10000 + (0 << 10) + 0 =
    // 0x10000.
    const auto decoded = [](const std::u16string& text) {
        std::u32string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char32_t u = text[i];
            const bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                              text[i + 1] <= 0xDFFF;
            out.push_back(pair ? 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00) : u);
        }
        return out;
    };
    using U = std::u16string;
    // The first and last units of the high and low surrogate ranges.
    const char16_t hi = 0xD800, top = 0xDBFF, lo = 0xDC00, lowTop = 0xDFFF;
    const U ends[] = {
        u"", u"a", u"ab", u"b", u"\uD7FF", u"\uE000", u"\uFFFF", u"\U00010000", u"\U0010FFFF",
        U{hi}, U{top}, U{lo},
        u"x\U00010000", u"x\uE000", u"x\uD7FF",
        U{u'x', hi}, U{u'x', hi, u'y'}, U{u'x', hi, 0xE000}, U{u'x', hi, hi, lo}, U{u'x', lo}, U{u'x', lo, lo},
        U{top, lowTop}, U{top, lo}, U{top, 0xE000},
    };
    // Behind common starts of several lengths, so that the difference falls
    // on every place of a group of four units.
    std::vector<U> texts;
    // Starts of length 0, 3, 7 and 8 put the first difference at each offset in a group of four
    // units; the last start ends in a high surrogate, so a pair can be split between the common
    // start and the end.
    for (const U& start : {U(), U(u"abc"), U(u"abcdefg"), U(u"abcdefgh"), U{u'a', u'b', u'c', hi}}) {
        for (const U& end : ends) texts.push_back(start + end);
    }
    for (const U& a : texts) {
        for (const U& b : texts) {
            const std::u32string x = decoded(a), y = decoded(b);
            // Only the sign is compared, since compareCodePoints may return any magnitude.
            const int expected = x < y ? -1 : (y < x ? 1 : 0);
            const int r = compareCodePoints(a, b);
            EXPECT_EQ((r > 0) - (r < 0), expected) << hex(a) << "vs " << hex(b);
        }
    }
}

TEST(CaseFolding, CompareFolded) {
    struct Case {
        std::u16string a, b;
        int sign;
    };
    const std::u16string deseretUpper = u"\U00010400x";
    const std::u16string deseretLower = u"\U00010428X";
    const Case cases[] = {
        {u"abc", u"ABC", 0},
        {u"\u03A3\u0391\u03A3", u"\u03C3\u03B1\u03C2", 0},   // sigma forms
        {u"a", u"B", -1},
        {u"B", u"a", 1},
        {u"ab", u"A", 1},
        {u"", u"a", -1},
        {u"", u"", 0},
        {u"\u00C9t\u00E9", u"\u00E9T\u00C9", 0},
        {deseretUpper, deseretLower, 0},
        // Code points, not code units: U+FFFD is below U+10000.
        {u"\uFFFD", u"\U00010000", -1},
        {std::u16string(1, char16_t(0xDC80)), u"z", 1},
        {u"Stra\u00DFe", u"STRASSE", 1},   // simple folding keeps sharp s
        {u"\u0130", u"i", 1},
    };
    // Each pair is checked in both orders, and equalsFolded must agree with a zero result.
    for (const Case& c : cases) {
        const int r = compareFolded(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << hex(c.a) << "vs " << hex(c.b);
        const int back = compareFolded(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << hex(c.b) << "vs " << hex(c.a);
        EXPECT_EQ(equalsFolded(c.a, c.b), c.sign == 0) << hex(c.a) << "vs " << hex(c.b);
    }
}
