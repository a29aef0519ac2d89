// Small number-text helpers: one number put into a printf-style format, the
// decimal text of an int or a float, and the decimal integer at the start of
// a text. None depends on the user's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "krn/WString.h"

namespace HV::KRN {

// The format (UTF-8, printf-compatible directives as the boost format library
// reads them: "%03i", "Cue %d", "%1%") with the one value put in. A format
// that asks for more values leaves their places empty; a malformed format
// gives the format text itself. An unsigned value keeps its unsigned meaning
// whatever the directive ("%d" with 4294967295 gives 4294967295).
WString formatWithInt(std::string_view format, std::int32_t value);
WString formatWithUInt(std::string_view format, std::uint32_t value);

// The decimal text of the value. A float is written with up to 9 significant
// digits in the general form of printf ("%.9g": 0.1f gives 0.100000001,
// 1e10f gives 1e+10).
template <typename T>
WString toWString(T value);

template <>
WString toWString<int>(int value);
template <>
WString toWString<float>(float value);

// How readDecimal treats a sign and leading white space.
enum class EDecimalSign : std::uint8_t {
    kNone,       // no sign is taken: "-5" holds no number
    kOptional    // one '+' or '-' may stand before the digits
};
enum class ELeadingSpace : std::uint8_t {
    kKept,       // the digits (or sign) must come first: " 5" holds no number
    kSkipped     // ' ' and '\t'..'\r' before the sign or digits are passed over
};

// What readDecimal found. Without digits every field keeps its default: a
// sign or white space alone is no number, and nothing counts as taken.
struct DecimalText {
    std::size_t end = 0;        // index just past the last digit taken (0 when nothing was taken)
    bool hasDigits = false;
    bool negative = false;      // a '-' stood before the digits (also for "-0")
    bool overflow = false;      // the value does not fit in std::int64_t
    // The signed value; on overflow the nearest limit of std::int64_t, so
    // that clamping it to a narrower range gives that range's nearest limit.
    std::int64_t value = 0;

    // Whether a value was read and lies in [lo, hi].
    bool fits(std::int64_t lo, std::int64_t hi) const;
};

// The decimal integer at the start of text: optional leading white space,
// optional sign, then ASCII digits up to the first unit that is no digit.
// Digits go on being taken after an overflow, so end always lies past the
// whole run of digits.
DecimalText readDecimal(std::u16string_view text, EDecimalSign sign, ELeadingSpace space);

}  // namespace HV::KRN
