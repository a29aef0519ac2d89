#include "xml/XmlConversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "krn/NumberText.h"

namespace HV::XML {

namespace {

using HV::KRN::WChar;
using HV::KRN::WString;

void widen(WString& target, const char* begin, const char* end) {
    target.assign(begin, end);   // ASCII only: each char becomes one unit
}

template <typename Float>
void floatingToText(WString& target, Float value, int precision) {
    if (std::isnan(value)) {
        target = u"nan";   // whatever its sign bit
        return;
    }
    if (std::isinf(value)) {
        target = value < 0 ? u"-inf" : u"inf";
        return;
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    widen(target, buffer, result.ptr);
}

// The narrow text a classic-locale stream reads. Only ASCII units keep their
// meaning; every other unit (and NUL) becomes a character that stops any
// number, so that the low byte of, say, U+0131 is not read as the digit '1'.
std::string narrowForReading(const WString& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (WChar unit : text) narrow.push_back(unit != 0 && unit < 0x80 ? static_cast<char>(unit) : '\x7F');
    return narrow;
}

template <typename Value>
Value readValue(const WString& text) {
    std::istringstream in(narrowForReading(text));
    in.imbue(std::locale::classic());
    Value value = 0;
    in >> value;   // 0 when nothing is read; the nearest limit when out of range
    return value;
}

}  // namespace

void intToText(WString& target, std::int32_t value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    widen(target, buffer, result.ptr);
}

void floatToText(WString& target, float value) { floatingToText(target, value, 9); }

void doubleToText(WString& target, double value) { floatingToText(target, value, 17); }

void valueToText(WString& target, const WString& value) { target = value; }

void binaryToText(WString& target, const void* bytes, std::size_t length) {
    target = encodeBase64(bytes, length);
}

std::int32_t textToInt(const WString& text) {
    // What a classic-locale stream reads: 0 without digits, and past the
    // range the nearest limit (an overflowing read holds the int64 one).
    const HV::KRN::DecimalText number =
        HV::KRN::readDecimal(text, HV::KRN::EDecimalSign::kOptional, HV::KRN::ELeadingSpace::kSkipped);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(number.value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

float textToFloat(const WString& text) { return readValue<float>(text); }

double textToDouble(const WString& text) { return readValue<double>(text); }

bool textToBinary(const WString& text, void* buffer, std::size_t capacity) {
    return decodeBase64(text, buffer, capacity);
}

}  // namespace HV::XML
