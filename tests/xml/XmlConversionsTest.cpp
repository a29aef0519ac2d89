/*
 * Checks the integer, float and double conversions between numbers and WString text in both
 * directions. Writers are held to exact spellings, reads to their rules for leading whitespace,
 * signs, valid prefixes and clamping to the nearest limit. Random bit patterns and every floating
 * class must read back to the bits they were written from, and the low-level reads are checked to
 * report where the number ends and whether it fit. A last test installs a comma-decimal global
 * locale to show that none of the conversions follow it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

#include "xml/XmlConversions.h"

namespace {

using HV::KRN::WString;
using namespace HV::XML;

// Truncates each UTF-16 unit to a char; the writers here produce only ASCII, so this is lossless
// for their output and only labels failures for other text.
std::string narrow(const WString& text) { return std::string(text.begin(), text.end()); }

// Copies into a zeroed 64-bit value, so a float fills only sizeof(float) bytes; comparing bits
// tells -0 from 0, which == cannot.
template <typename T>
std::uint64_t bitsOf(T value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

TEST(XmlConversions, NumbersToText) {
    const float fNan = std::numeric_limits<float>::quiet_NaN();
    const double dInf = std::numeric_limits<double>::infinity();
    struct IntCase { std::int32_t value; const char* text; };
    const IntCase ints[] = {
        {0, "0"}, {-5, "-5"}, {2147483647, "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
    };
    for (const auto& c : ints) {
        // Starting with old content checks that the writer replaces the text rather than appending
        // to it.
        WString out = u"old content";
        intToText(out, c.value);
        EXPECT_EQ(narrow(out), c.text) << c.value;
    }

    struct FloatCase { float value; const char* text; };
    // The expected spellings use at most 9 significant digits with trailing zeros dropped:
    // 123456789 is stored as the nearest float 123456792, and 1e9 needs 10 digits, so it switches
    // to the exponent form; a NaN of either sign is written as plain "nan".
    const FloatCase floats[] = {
        {0.1f, "0.100000001"}, {1.0f, "1"}, {1e-7f, "1.00000001e-07"}, {120.5f, "120.5"},
        {-0.0f, "-0"}, {123456789.0f, "123456792"}, {1e9f, "1e+09"},
        {std::numeric_limits<float>::max(), "3.40282347e+38"},
        {std::numeric_limits<float>::denorm_min(), "1.40129846e-45"},
        {fNan, "nan"}, {-fNan, "nan"},
        {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& c : floats) {
        WString out = u"x";
        floatToText(out, c.value);
        EXPECT_EQ(narrow(out), c.text) << c.text;
    }

    struct DoubleCase { double value; const char* text; };
    const DoubleCase doubles[] = {
        {0.1, "0.10000000000000001"}, {120.5, "120.5"}, {1.0, "1"}, {-2.5, "-2.5"},
        // 17 digits still fixed, one more switches to the exponent form.
        {1e16, "10000000000000000"}, {1e17, "1e+17"}, {1e-5, "1.0000000000000001e-05"},
        {std::nan(""), "nan"}, {dInf, "inf"}, {-dInf, "-inf"},
    };
    for (const auto& c : doubles) {
        WString out = u"x";
        doubleToText(out, c.value);
        EXPECT_EQ(narrow(out), c.text) << c.text;
    }

    WString copy = u"old";
    // The lone surrogate must come through unchanged: valueToText copies text without checking or
    // replacing invalid UTF-16.
    valueToText(copy, u"new \xD800 text");
    EXPECT_EQ(copy, WString(u"new \xD800 text"));

    // The TextValue overload of intToText also replaces the stored text.
    TextValue value(u"old");
    intToText(value, 42);
    EXPECT_EQ(value.text(), u"42");
}

TEST(XmlConversions, TextToNumbers) {
    struct IntCase { WString text; std::int32_t value; };
    // Leading space, tab and newline are skipped but not U+00A0; reading stops at the first unit
    // that is not an ASCII digit, and values past the 32-bit range clamp to its nearest limit.
    const IntCase ints[] = {
        {u"12abc", 12}, {u"abc", 0}, {u"", 0}, {u" 7", 7}, {u"\t\n 8", 8}, {u"-5", -5}, {u"+12", 12},
        {u"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {u"2147483647", 2147483647},
        {u"99999999999", 2147483647}, {u"-99999999999", std::numeric_limits<std::int32_t>::min()},
        // Past even 64 bits: still the nearest limit.
        {u"99999999999999999999999", 2147483647},
        {u"-99999999999999999999999", std::numeric_limits<std::int32_t>::min()},
        // A sign without digits right after it reads nothing.
        {u"-", 0}, {u"+-5", 0}, {u"- 5", 0}, {u"\v\f\r-3", -3}, {u"\x00A0" u"5", 0},
        {u"3.9", 3}, {u"1,234", 1},
        // The low byte of U+0131 is '1' and of U+FF15 is 0x15: neither is a digit here.
        {u"\x0131", 0}, {u"\xFF15", 0}, {u"4\x0131", 4},
        {WString(u"5\0" u"6", 3), 5},
    };
    for (const auto& c : ints) EXPECT_EQ(textToInt(c.text), c.value) << narrow(c.text);

    struct DoubleCase { WString text; double value; };
    // A ',' ends the number, so "120,5" reads 120; 1e999 clamps to the largest finite double
    // rather than infinity, and 1e-999 reads 0.
    const DoubleCase doubles[] = {
        {u"1.5e3", 1500.0}, {u"120.5", 120.5}, {u"120,5", 120.0}, {u" -0.25xyz", -0.25},
        {u"abc", 0.0}, {u"", 0.0}, {u".5", 0.5}, {u"0.10000000000000001", 0.1},
        {u"1e999", std::numeric_limits<double>::max()},
        {u"-1e999", -std::numeric_limits<double>::max()}, {u"1e-999", 0.0},
    };
    for (const auto& c : doubles) EXPECT_EQ(textToDouble(c.text), c.value) << narrow(c.text);

    EXPECT_EQ(textToFloat(u"0.100000001"), 0.1f);
    EXPECT_EQ(textToFloat(u"1.5e3"), 1500.0f);
    // 1e50 fits in a double but not a float, so the clamp is to the float range.
    EXPECT_EQ(textToFloat(u"1e50"), std::numeric_limits<float>::max());
    EXPECT_EQ(textToFloat(u"no"), 0.0f);
    EXPECT_EQ(textToFloat(u"1.40129846e-45"), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(textToInt(TextValue(u"77")), 77);
}

// What is written reads back to the same bits, for any finite value.
TEST(XmlConversions, FiniteValuesRoundTripExactly) {
    // A fixed seed makes the same sequence of values, and any failure, repeat on every run.
    std::mt19937_64 random(20240613);
    int checked = 0;
    // Draws skipped as non-finite do not count, so exactly 20000 accepted draws are checked.
    while (checked < 20000) {
        const std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        float f;
        // The float and the integer both take the top 32 bits of the draw, and the draw is skipped
        // unless both the double and the float are finite.
        const std::uint32_t fbits = static_cast<std::uint32_t>(bits >> 32);
        std::memcpy(&f, &fbits, sizeof f);
        if (!std::isfinite(d) || !std::isfinite(f)) continue;
        WString text;
        doubleToText(text, d);
        ASSERT_EQ(bitsOf(textToDouble(text)), bitsOf(d)) << narrow(text);
        // Reusing the text already holding the double's spelling also checks that each writer
        // overwrites it.
        floatToText(text, f);
        ASSERT_EQ(bitsOf(textToFloat(text)), bitsOf(f)) << narrow(text);
        // The cast covers the whole int32 range, negatives included.
        intToText(text, static_cast<std::int32_t>(fbits));
        ASSERT_EQ(textToInt(text), static_cast<std::int32_t>(fbits)) << narrow(text);
        ++checked;
    }
}

// Every class of float and double the writers can produce reads back as it
// was written: zeros of both signs, the smallest and largest subnormals and
// normals, the extremes, and the non-finite values ("nan" keeps no sign).
template <typename T>
void expectClassesRoundTrip(void (*write)(WString&, T), T (*read)(const WString&)) {
    using L = std::numeric_limits<T>;
    // L::min() - L::denorm_min() is the largest subnormal, and L::lowest() is the negative of
    // L::max().
    const T values[] = {T(0),          -T(0),          L::denorm_min(), -L::denorm_min(),
                        L::min() - L::denorm_min(),     L::min(),        -L::min(),
                        T(1),          T(-120.5),      L::max(),        L::lowest(),
                        L::infinity(), -L::infinity(), L::quiet_NaN(),  -L::quiet_NaN()};
    for (const T value : values) {
        WString text;
        write(text, value);
        const T back = read(text);
        // NaN is compared by class only, since its sign is not written.
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(back)) << narrow(text);
        } else {
            EXPECT_EQ(bitsOf(back), bitsOf(value)) << narrow(text);
        }
    }
}

TEST(XmlConversions, EveryFloatingClassRoundTrips) {
    // Taking function pointers requires the exact signatures void(WString&, T) and T(const
    // WString&).
    expectClassesRoundTrip<float>(&floatToText, &textToFloat);
    expectClassesRoundTrip<double>(&doubleToText, &textToDouble);
}

// A number is read as far as it is valid: an exponent without digits ends it
// before the 'e', and the non-finite spellings are numbers of their own.
TEST(XmlConversions, ValidPrefixOfANumberIsKept) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { WString text; double value; };
    // "0x10" reads only the leading 0 and stops at 'x'; "e5" has no leading digit and reads
    // nothing, giving 0.
    const Case cases[] = {
        {u"1e", 1.0}, {u"120.5e", 120.5}, {u"4e-x", 4.0}, {u"-7E+", -7.0}, {u"2.5e3x", 2500.0},
        {u"inf", inf}, {u"-inf", -inf}, {u"+inf", inf}, {u" infinity", inf}, {u"+12.5", 12.5},
        {u"+-1", 0.0}, {u"-+1", 0.0}, {u"--1", 0.0}, {u"e5", 0.0}, {u"0x10", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textToDouble(c.text), c.value) << narrow(c.text);
        // The float read must give the double's value cast to float, so for infinity it must give
        // float infinity.
        EXPECT_EQ(textToFloat(c.text), static_cast<float>(c.value)) << narrow(c.text);
    }
    EXPECT_TRUE(std::isnan(textToDouble(u"nan")));
    EXPECT_TRUE(std::isnan(textToFloat(u"-nan")));
    // Past the range beyond the digits read so far (a long run of digits, a
    // long exponent): the largest finite value or 0, never a wrapped one.
    EXPECT_EQ(textToDouble(WString(400, u'9')), std::numeric_limits<double>::max());
    // 400 zeros after the point before the 1 give 1e-401, far below the smallest subnormal double,
    // so the read is 0.
    EXPECT_EQ(textToDouble(u"0." + WString(400, u'0') + u"1"), 0.0);
    EXPECT_EQ(textToFloat(u"1e99999999999999999999"), std::numeric_limits<float>::max());
    EXPECT_EQ(textToFloat(u"-1e-99999999999999999999"), 0.0f);
}

// The reads under textToInt and textToFloat tell where the number ends and
// whether it fit, and give the value those give.
TEST(XmlConversions, NumberReadsTellWhereTheNumberEnds) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // end is the index just past the last unit consumed, and it is 0 when nothing was found.
    struct IntCase { WString text; bool found; std::size_t end; bool outOfRange; std::int32_t value; };
    // For "  -12/5" the two spaces, the sign and the two digits fill indices 0 to 4, so end is 5;
    // for " -" the space is not counted, and end stays 0.
    const IntCase ints[] = {
        {u"  -12/5", true, 5, false, -12}, {u"7", true, 1, false, 7}, {u"abc", false, 0, false, 0},
        {u" -", false, 0, false, 0}, {u"99999999999x", true, 11, true, kMax}, {u"2147483647", true, 10, false, kMax},
        {u"-2147483649", true, 11, true, std::numeric_limits<std::int32_t>::min()}, {u"4\x0131", true, 1, false, 4},
    };
    for (const IntCase& c : ints) {
        const NumberRead<std::int32_t> read = readInt(c.text);
        EXPECT_EQ(read.found, c.found) << narrow(c.text);
        EXPECT_EQ(read.end, c.end) << narrow(c.text);
        EXPECT_EQ(read.outOfRange, c.outOfRange) << narrow(c.text);
        EXPECT_EQ(read.value, c.value) << narrow(c.text);
        EXPECT_EQ(read.value, textToInt(c.text)) << narrow(c.text);
    }

    const float inf = std::numeric_limits<float>::infinity();
    struct FloatCase { WString text; bool found; std::size_t end; bool outOfRange; float value; };
    // "1e" ends at 1 because an exponent without digits is left unread, and "-1e-50" underflows to
    // 0 but is still reported as out of range.
    const FloatCase floats[] = {
        {u" 1.5e3x", true, 6, false, 1500.0f}, {u"1e", true, 1, false, 1.0f}, {u"-.5 ", true, 3, false, -0.5f},
        {u"+-1", false, 0, false, 0.0f}, {u"", false, 0, false, 0.0f}, {u"\x0131" u"5", false, 0, false, 0.0f},
        {u"-inf", true, 4, false, -inf}, {u"1e50", true, 4, true, std::numeric_limits<float>::max()},
        {u"-1e-50", true, 6, true, 0.0f},
    };
    for (const FloatCase& c : floats) {
        const NumberRead<float> read = readFloat(c.text);
        EXPECT_EQ(read.found, c.found) << narrow(c.text);
        EXPECT_EQ(read.end, c.end) << narrow(c.text);
        EXPECT_EQ(read.outOfRange, c.outOfRange) << narrow(c.text);
        EXPECT_EQ(read.value, c.value) << narrow(c.text);
        // Bits are compared so that the sign of a zero result has to match textToFloat as well.
        EXPECT_EQ(bitsOf(read.value), bitsOf(textToFloat(c.text))) << narrow(c.text);
    }
}

// A locale whose decimal point is ',' and which groups thousands with '.'.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" groups digits in threes, which the probe shows as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

TEST(XmlConversions, UserLocaleIsIgnored) {
    // Every conversion runs while this locale is global, and the previous one is restored before
    // any check, so no later test runs under it, whatever the checks report.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    // Proof that the installed locale would change a stream that follows it.
    std::ostringstream probe;
    probe << 120.5 << ' ' << 1234567;

    WString d, f, i;
    doubleToText(d, 120.5);
    floatToText(f, 120.5f);
    intToText(i, 1234567);
    const double readDouble = textToDouble(u"120.5");
    const float readFloat = textToFloat(u"0.5");
    // Under this locale '.' separates thousands, but the read still stops at it and gives 1, not
    // 1234.
    const std::int32_t readInt = textToInt(u"1.234");
    std::locale::global(previous);

    EXPECT_EQ(probe.str(), "120,5 1.234.567");
    EXPECT_EQ(narrow(d), "120.5");
    EXPECT_EQ(narrow(f), "120.5");
    EXPECT_EQ(narrow(i), "1234567");
    EXPECT_EQ(readDouble, 120.5);
    EXPECT_EQ(readFloat, 0.5f);
    EXPECT_EQ(readInt, 1);
}

}  // namespace
