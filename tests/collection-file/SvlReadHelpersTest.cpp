// The texts the read nodes take apart themselves: a date's three numbers,
// and the strict numbers of a history record, which take a text only when
// it is one number and nothing else.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "collection-file/SvlReadHelpers.h"
#include "platform/Text.h"

namespace {

using HV::KRN::WString;

std::string shown(const WString& text) { return HV::PAL::utf16ToUtf8(text); }

// Each number as a classic-locale stream reads it, a '/' right after it;
// where the text stops early, the rest stay 0; past the int range, the
// nearest limit.
TEST(SvlReadHelpers, DateTextGivesItsNumbersAsFarAsTheyGo) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case { WString text; std::int32_t year; std::int32_t month; std::int32_t day; };
    const Case cases[] = {
        {u"2009/3/7", 2009, 3, 7},     {u"2009/3", 2009, 3, 0},       {u" 2009/ +3/\t-7x", 2009, 3, -7},
        {u"2009 /3/7", 2009, 0, 0},    {u"/3/7", 0, 0, 0},            {u"---", 0, 0, 0},
        {u"99999999999/-99999999999/2147483648", kMax, kMin, kMax},   {u"2009/3/7/9", 2009, 3, 7},
        {u"2009/\x0131/7", 2009, 0, 0}, {u"12.5/1/1", 12, 0, 0},      {u"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::int32_t year = -1;
        std::int32_t month = -1;
        std::int32_t day = -1;
        SvlSax::dateFromText(c.text, year, month, day);
        EXPECT_EQ(year, c.year) << shown(c.text);
        EXPECT_EQ(month, c.month) << shown(c.text);
        EXPECT_EQ(day, c.day) << shown(c.text);
    }
}

TEST(SvlReadHelpers, StrictNumbersTakeOnlyAWholeNumber) {
    const float inf = std::numeric_limits<float>::infinity();
    struct FloatCase { WString text; std::optional<float> value; };
    const FloatCase floats[] = {
        // Blanks around the number, or nothing but blanks (0).
        {u" 7.5 ", 7.5f}, {u"\t-2e1\r", -20.0f}, {u"", 0.0f}, {u" \n ", 0.0f}, {u"+2", 2.0f}, {u".5", 0.5f},
        {u"inf", inf}, {u"-inf", -inf},
        // Anything after the number, a sign alone or twice, a blank inside.
        {u"1e", std::nullopt}, {u"nan1", std::nullopt}, {u"12x", std::nullopt}, {u"+", std::nullopt},
        {u"+-2", std::nullopt}, {u"--2", std::nullopt}, {u"- 2", std::nullopt}, {u"1 2", std::nullopt},
        {u"1,5", std::nullopt}, {u"0x10", std::nullopt},
        // A unit outside ASCII is no digit, whatever its low byte.
        {u"\x0131", std::nullopt}, {u"1\x00A0", std::nullopt}, {WString(u"1\0", 2), std::nullopt},
        // Beyond the float range either way.
        {u"1e39", std::nullopt}, {u"-1e39", std::nullopt}, {u"1e-50", std::nullopt},
    };
    for (const FloatCase& c : floats) EXPECT_EQ(SvlSax::strictFloatFromText(c.text), c.value) << shown(c.text);
    const std::optional<float> nan = SvlSax::strictFloatFromText(u" nan ");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));

    struct IntCase { WString text; std::optional<std::int32_t> value; };
    const IntCase ints[] = {
        {u" 131844 ", 131844}, {u"-3", -3}, {u"+3", 3}, {u"", 0}, {u"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {u"12x", std::nullopt}, {u"1.0", std::nullopt}, {u"2147483648", std::nullopt}, {u"+-1", std::nullopt},
    };
    for (const IntCase& c : ints) EXPECT_EQ(SvlSax::strictIntFromText(c.text), c.value) << shown(c.text);
}

}  // namespace
