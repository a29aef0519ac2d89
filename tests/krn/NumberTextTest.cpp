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

std::string narrow(const WString& text) { return toUTF8(text); }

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(narrow(formatWithInt(c.format, c.value)), c.expected);
    }
    // Wide output really is one unit per character, not one per byte.
    EXPECT_EQ(formatWithInt("\xC3\xA9%d", 1), u"\u00E91");
}

TEST(NumberTextTest, MalformedFormatGivesTheFormatItself) {
    EXPECT_EQ(narrow(formatWithInt("50%", 1)), "50%");
    EXPECT_EQ(narrow(formatWithUInt("%1$", 1)), "%1$");
}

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

TEST(NumberTextTest, IntText) {
    EXPECT_EQ(toWString<int>(0), u"0");
    EXPECT_EQ(toWString<int>(-1), u"-1");
    EXPECT_EQ(toWString<int>(1234567), u"1234567");
    EXPECT_EQ(toWString<int>(std::numeric_limits<int>::max()), u"2147483647");
    EXPECT_EQ(toWString<int>(std::numeric_limits<int>::min()), u"-2147483648");
}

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
        ASSERT_EQ(narrow(toWString<float>(value)), expected) << "bits " << bits;
    }
}

// A locale that groups thousands and writes a comma for the point.
struct GroupingPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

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
