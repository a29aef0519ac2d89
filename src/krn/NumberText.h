// Small number-to-text helpers: one number put into a printf-style format, and
// the decimal text of an int or a float. None depends on the user's locale.
#pragma once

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

}  // namespace HV::KRN
