#include "krn/NumberText.h"

#include <array>
#include <charconv>
#include <exception>
#include <locale>
#include <string>

#include <boost/format.hpp>

#include "krn/TextConversion.h"

namespace HV::KRN {

namespace {

template <typename Value>
WString formatOne(std::string_view format, Value value) {
    const std::string pattern(format);
    try {
        // The classic locale keeps digits and signs the same everywhere.
        boost::format formatter(pattern, std::locale::classic());
        formatter.exceptions(boost::io::all_error_bits &
                             ~(boost::io::too_few_args_bit | boost::io::too_many_args_bit));
        formatter % value;
        return fromUTF8(formatter.str().c_str());
    } catch (const std::exception&) {
        return fromUTF8(pattern.c_str());
    }
}

}  // namespace

WString formatWithInt(std::string_view format, std::int32_t value) {
    return formatOne(format, value);
}

WString formatWithUInt(std::string_view format, std::uint32_t value) {
    return formatOne(format, value);
}

template <>
WString toWString<int>(int value) {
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
    const std::to_chars_result result = std::to_chars(
        buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 9);
    return widenBytes(TextRef(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())));
}

}  // namespace HV::KRN
