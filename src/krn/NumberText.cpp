/*
 * Formats and reads decimal numbers without the user's locale. formatWithInt and formatWithUInt
 * share one template that runs boost::format under the classic locale and falls back to the format
 * text when it throws. toWString writes ints and floats with std::to_chars into a stack buffer and
 * widens the bytes. readDecimal walks UTF-16 units: optional space, then an optional sign, then
 * digits gathered into an unsigned magnitude that is checked for overflow at every digit.
 */
#include "krn/NumberText.h"

#include <array>
#include <charconv>
#include <exception>
#include <limits>
#include <locale>
#include <string>

#include <boost/format.hpp>

#include "krn/TextConversion.h"

namespace HV::KRN {

namespace {

// Value is deduced from the caller, so the unsigned overload hands boost::format a std::uint32_t
// and the argument's own type decides how it prints.
template <typename Value>
WString formatOne(std::string_view format, Value value) {
    const std::string pattern(format);
    try {
        // The classic locale keeps digits and signs the same everywhere.
        boost::format formatter(pattern, std::locale::classic());
        // Argument-count errors are masked, so "Cue" with a value gives "Cue" and "%1% %2%" leaves
        // the second place empty; every other format error still throws and lands in the catch
        // below.
        formatter.exceptions(boost::io::all_error_bits &
                             ~(boost::io::too_few_args_bit | boost::io::too_many_args_bit));
        formatter % value;
        return fromUTF8(formatter.str().c_str());
    } catch (const std::exception&) {
        // A malformed directive gives back the format text unchanged.
        return fromUTF8(pattern.c_str());
    }
}

// '\t'..'\r' covers units 9 to 13.
bool isLeadingSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

bool isDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

}  // namespace

WString formatWithInt(std::string_view format, std::int32_t value) {
    return formatOne(format, value);
}

WString formatWithUInt(std::string_view format, std::uint32_t value) {
    return formatOne(format, value);
}

template <>
WString toWString<int>(int value) {
    // to_chars writes no NUL, so the length comes from result.ptr. For a 32-bit int the longest
    // text, "-2147483648", is 11 bytes.
    std::array<char, 16> buffer;
    const std::to_chars_result result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return widenBytes(TextRef(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())));
}

template <>
WString toWString<float>(float value) {
    // "%.9g" needs at most 1 sign + 9 digits + point + "e+38": 16 bytes; the
    // room beyond is slack.
    std::array<char, 48> buffer;
    // General form with precision 9 gives the same text as "%.9g".
    const std::to_chars_result result = std::to_chars(
        buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 9);
    return widenBytes(TextRef(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())));
}

bool DecimalText::fits(std::int64_t lo, std::int64_t hi) const {
    // On overflow value holds a clamped limit, so it is checked for overflow as well as for range.
    return hasDigits && !overflow && lo <= value && value <= hi;
}

DecimalText readDecimal(std::u16string_view text, EDecimalSign sign, ELeadingSpace space) {
    std::size_t at = 0;
    if (space == ELeadingSpace::kSkipped) {
        while (at < text.size() && isLeadingSpace(text[at])) ++at;
    }
    bool negative = false;
    if (sign == EDecimalSign::kOptional && at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    // Text holding only space or a sign returns the default result, with end 0, even though units
    // were passed over.
    if (at == text.size() || !isDigit(text[at])) return DecimalText{};

    // The magnitude is gathered unsigned, where that of the lowest int64
    // (2^63) still fits; each step is checked before it is taken.
    const std::uint64_t limit =
        std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (negative ? 1u : 0u);
    std::uint64_t magnitude = 0;
    DecimalText result;
    result.hasDigits = true;
    result.negative = negative;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - u'0');
        // Example, positive: limit is 9223372036854775807. At magnitude 922337203685477580, digit
        // 7 gives (limit - 7) / 10 = 922337203685477580, which is not greater, so the result is
        // the maximum. Digit 8 gives ...579, which is smaller than the magnitude, so the value
        // overflows.
        if (result.overflow || magnitude > (limit - digit) / 10) {
            result.overflow = true;
            // Scanning goes on so that end passes the whole run of digits.
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    result.end = at;
    if (result.overflow) {
        result.value = negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    } else if (negative) {
        // Negated one below the magnitude, since 2^63 itself has no positive int64.
        result.value = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    } else {
        result.value = static_cast<std::int64_t>(magnitude);
    }
    return result;
}

}  // namespace HV::KRN
