/*
 * Checks the number-text helpers: formatWithInt and formatWithUInt put one value into a
 * printf-style UTF-8 format and return wide text, toWString writes ints and floats, and
 * readDecimal parses a leading decimal integer into a DecimalText whose fits call tests a range.
 * Wide results are turned back into UTF-8 by narrow so expectations can be written as byte
 * strings. Float text is held to what "%.9g" gives in the C locale, on fixed cases and 20000
 * random bit patterns. A last test sets a grouping global locale to show the output does not
 * follow it.
 */
#include "krn/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <string>

#include "krn/TextConversion.h"

namespace HV::KRN {
namespace {

// Wide to UTF-8, so "\xC3\xA9" in an expectation stands for é.
std::string narrow(const WString& text) { return toUTF8(text); }

// Zero padding goes after the sign: "%05d" of -42 fills five characters as "-0042", and a width
// too small, as 1234 in "%03i", never cuts digits.
TEST(NumberTextTest, FormatWithIntPutsOneValueIn) {
    struct Case {
        const char* format;
        std::int32_t value;
        const char* expected;
    };
    const Case cases[] = {
        {"%03i", 7, "007"},
        {"%03i", 1234, "1234"},
        {"Cue %d", 3, "Cue 3"},
        {"POINT%i", 12, "POINT12"},
        {"%3d", 5, "  5"},
        {"%3d", -5, " -5"},
        {"%05d", -42, "-0042"},
        {"%x", 255, "ff"},
        {"%1%", 42, "42"},
        {"%d", std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {"Unhandled socket error %d", 110, "Unhandled socket error 110"},
        // Formats that do not match one value are tolerated, never thrown.
        {"%d and %d", 1, "1 and "},
        {"no directive", 9, "no directive"},
        {"100%%", 1, "100%"},
        {"", 1, ""},
        // UTF-8 in the format reaches the wide text as characters.
        {"\xC3\xA9t\xC3\xA9 %d", 2, "\xC3\xA9t\xC3\xA9 2"},
    };
    // With "%d and %d" the second directive has no value and writes nothing, giving "1 and ";
    // "100%%" gives one literal percent sign.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(narrow(formatWithInt(c.format, c.value)), c.expected);
    }
    // Wide output really is one unit per character, not one per byte.
    EXPECT_EQ(formatWithInt("\xC3\xA9%d", 1), u"\u00E91");
}

// A directive cut off at the end makes the helpers return the format unchanged: "50%" stays "50%".
TEST(NumberTextTest, MalformedFormatGivesTheFormatItself) {
    EXPECT_EQ(narrow(formatWithInt("50%", 1)), "50%");
    EXPECT_EQ(narrow(formatWithUInt("%1$", 1)), "%1$");
}

// The value stays unsigned even under %d: 4294967295 prints as is, not as -1.
TEST(NumberTextTest, FormatWithUIntKeepsTheUnsignedValue) {
    struct Case {
        const char* format;
        std::uint32_t value;
        const char* expected;
    };
    const Case cases[] = {
        {"unknown DriveType: %d", 7, "unknown DriveType: 7"},
        {"%d", 4294967295u, "4294967295"},
        {"%u", 2147483648u, "2147483648"},
        {"%08X", 0xBEEFu, "0000BEEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(narrow(formatWithUInt(c.format, c.value)), c.expected);
    }
}

// Both int limits print in full, including the minimum, whose magnitude has no positive int.
TEST(NumberTextTest, IntText) {
    EXPECT_EQ(toWString<int>(0), u"0");
    EXPECT_EQ(toWString<int>(-1), u"-1");
    EXPECT_EQ(toWString<int>(1234567), u"1234567");
    EXPECT_EQ(toWString<int>(std::numeric_limits<int>::max()), u"2147483647");
    EXPECT_EQ(toWString<int>(std::numeric_limits<int>::min()), u"-2147483648");
}

// Nine significant digits tell any two floats apart, which is why 0.1f shows as 0.100000001 and
// 123456789.0f as 123456792, the nearest float. As in %g, exponent form is used when the exponent
// reaches the precision or falls below -4: 1e10 has exponent 10, 0.0001 has -5.
TEST(NumberTextTest, FloatTextHasNineSignificantDigits) {
    struct Case {
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1.0f, "1"},
        {-2.5f, "-2.5"},
        {0.1f, "0.100000001"},
        {128.0f, "128"},
        {123456789.0f, "123456792"},
        {1e10f, "1e+10"},
        {0.0001f, "9.99999975e-05"},
        {std::numeric_limits<float>::max(), "3.40282347e+38"},
        {std::numeric_limits<float>::denorm_min(), "1.40129846e-45"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(narrow(toWString<float>(c.value)), c.expected);
    }
}

TEST(NumberTextTest, FloatTextMatchesPrintfGeneralFormOverManyValues) {
    // Any float bit pattern, normal, subnormal or special: the text must be
    // the one "%.9g" gives in the C locale.
    std::mt19937 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        // The fixed seed draws the same patterns on every run; memcpy then reads the 32 bits as a
        // float.
        const std::uint32_t bits = random();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.9g", static_cast<double>(value));
        if (std::isnan(value)) {
            // printf and to_chars agree only on the sign and "nan".
            EXPECT_EQ(narrow(toWString<float>(value)), std::signbit(value) ? "-nan" : "nan");
            continue;
        }
        // ASSERT stops at the first mismatch and prints the bits so the value can be rebuilt.
        ASSERT_EQ(narrow(toWString<float>(value)), expected) << "bits " << bits;
    }
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// end counts every unit consumed, skipped spaces and sign included, so " -7x" ends at 3. A sign
// alone, a sign not allowed, or a sign not followed directly by a digit reads nothing. Past the
// int64 range the value clamps to the nearest limit, overflow is set, and end still covers all
// digits, 30 for the 30-digit case. "-0" reads as negative with value 0.
TEST(NumberTextTest, ReadDecimalTakesTheLeadingInteger) {
    constexpr EDecimalSign kNoSign = EDecimalSign::kNone;
    constexpr EDecimalSign kSign = EDecimalSign::kOptional;
    constexpr ELeadingSpace kKept = ELeadingSpace::kKept;
    constexpr ELeadingSpace kSkip = ELeadingSpace::kSkipped;
    struct Case {
        const char16_t* text;
        EDecimalSign sign;
        ELeadingSpace space;
        std::size_t end;   // 0 with no digits: then every other field is its default
        bool negative;
        bool overflow;
        std::int64_t value;
    };
    const Case cases[] = {
        {u"123", kNoSign, kKept, 3, false, false, 123},
        {u"007", kNoSign, kKept, 3, false, false, 7},
        {u"12abc", kSign, kSkip, 2, false, false, 12},
        {u"128.5", kSign, kSkip, 3, false, false, 128},
        {u"", kSign, kSkip, 0, false, false, 0},
        {u"abc", kSign, kSkip, 0, false, false, 0},
        // Leading white space: taken only when skipped, and only ASCII's.
        {u"  42", kNoSign, kKept, 0, false, false, 0},
        {u"  42", kNoSign, kSkip, 4, false, false, 42},
        {u"\t\n\v\f\r 8", kSign, kSkip, 7, false, false, 8},
        {u"   ", kSign, kSkip, 0, false, false, 0},
        {u"\u00A05", kSign, kSkip, 0, false, false, 0},
        // Signs: one, only where allowed, and only with digits after it.
        {u"-5", kNoSign, kSkip, 0, false, false, 0},
        {u"+5", kNoSign, kSkip, 0, false, false, 0},
        {u"-5", kSign, kKept, 2, true, false, -5},
        {u"+12", kSign, kKept, 3, false, false, 12},
        {u" -7x", kSign, kSkip, 3, true, false, -7},
        {u"-0", kSign, kKept, 2, true, false, 0},
        {u"+", kSign, kSkip, 0, false, false, 0},
        {u"-", kSign, kSkip, 0, false, false, 0},
        {u"+-5", kSign, kSkip, 0, false, false, 0},
        {u"- 5", kSign, kSkip, 0, false, false, 0},
        // Only ASCII digits: not the fullwidth 5, not the Arabic-Indic 1.
        {u"\uFF15", kSign, kSkip, 0, false, false, 0},
        {u"1\u0661", kSign, kSkip, 1, false, false, 1},
        // The edges of int64; past them the nearest limit, and the digits
        // are still taken to their end.
        {u"9223372036854775807", kSign, kKept, 19, false, false, kMax},
        {u"-9223372036854775808", kSign, kKept, 20, true, false, kMin},
        {u"9223372036854775808", kSign, kKept, 19, false, true, kMax},
        {u"-9223372036854775809", kSign, kKept, 20, true, true, kMin},
        {u"00000000000000000000009223372036854775807", kNoSign, kKept, 41, false, false, kMax},
        {u"123456789012345678901234567890x", kSign, kKept, 30, false, true, kMax},
        {u"-99999999999999999999", kSign, kKept, 21, true, true, kMin},
    };
    for (const Case& c : cases) {
        const std::u16string_view text(c.text);
        SCOPED_TRACE(narrow(WString(text)) + (c.sign == kSign ? " signed" : " unsigned") +
                     (c.space == kSkip ? " skipping space" : " keeping space"));
        const DecimalText read = readDecimal(text, c.sign, c.space);
        // hasDigits is checked against end != 0, since every case that reads digits ends past 0.
        EXPECT_EQ(read.hasDigits, c.end != 0);
        EXPECT_EQ(read.end, c.end);
        EXPECT_EQ(read.negative, c.negative);
        EXPECT_EQ(read.overflow, c.overflow);
        EXPECT_EQ(read.value, c.value);
    }
}

// fits needs digits read, no overflow and the value within [lo, hi]: "-0" fits the unsigned range
// because its value is 0, while an overflow holding kMax fails even the int64 range.
TEST(NumberTextTest, DecimalFitsOnlyAReadValueInItsRange) {
    struct Range {
        std::int64_t lo;
        std::int64_t hi;
    };
    const Range int32{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    const Range uint32{0, std::numeric_limits<std::uint32_t>::max()};
    const Range int64{kMin, kMax};
    const struct {
        const char16_t* text;
        Range range;
        bool fits;
    } cases[] = {
        {u"2147483647", int32, true},
        {u"2147483648", int32, false},
        {u"-2147483648", int32, true},
        {u"-2147483649", int32, false},
        {u"4294967295", uint32, true},
        {u"4294967296", uint32, false},
        {u"0", uint32, true},
        {u"-0", uint32, true},
        {u"-1", uint32, false},
        // No value read fits nothing, not even a range holding 0.
        {u"", int64, false},
        {u"-", int64, false},
        // An overflow holds the nearest limit, but that is no value read.
        {u"9223372036854775808", int64, false},
        {u"9223372036854775807", int64, true},
        {u"-9223372036854775808", int64, true},
    };
    for (const auto& c : cases) {
        const std::u16string_view text(c.text);
        SCOPED_TRACE(narrow(WString(text)) + " in [" + std::to_string(c.range.lo) + ", " +
                     std::to_string(c.range.hi) + "]");
        EXPECT_EQ(readDecimal(text, EDecimalSign::kOptional, ELeadingSpace::kKept).fits(c.range.lo, c.range.hi),
                  c.fits);
    }
}

// A locale that groups thousands and writes a comma for the point.
struct GroupingPunct : std::numpunct<char> {
    // Comma for the point, period between groups of three: a locale-following "%d" of 1234567
    // would come out as "1.234.567".
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// All results are taken under the grouping locale and the previous one is restored before any
// check, so later tests run in the old locale; the std::locale built here takes ownership of the
// new facet.
TEST(NumberTextTest, GlobalLocaleChangesNothing) {
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    const WString grouped = formatWithInt("%d", 1234567);
    const WString unsignedGrouped = formatWithUInt("%u", 1234567);
    const WString plain = toWString<int>(1234567);
    const WString fraction = toWString<float>(1234.5f);
    std::locale::global(previous);
    EXPECT_EQ(grouped, u"1234567");
    EXPECT_EQ(unsignedGrouped, u"1234567");
    EXPECT_EQ(plain, u"1234567");
    EXPECT_EQ(fraction, u"1234.5");
}

}  // namespace
}  // namespace HV::KRN
