#include "xml/XmlConversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cctype>
#include <system_error>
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

// The narrow text a number is read from. Only ASCII units keep their
// meaning; every other unit (and NUL) becomes a character that stops any
// number, so that the low byte of, say, U+0131 is not read as the digit '1'.
// A number's text is short: it is narrowed on the stack, a longer text
// into the heap.
class NarrowText {
public:
    explicit NarrowText(std::u16string_view text) {
        char* out = buffer_;
        if (text.size() > sizeof buffer_) {
            long_.resize(text.size());
            out = long_.data();
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            const WChar unit = text[i];
            out[i] = unit != 0 && unit < 0x80 ? static_cast<char>(unit) : '\x7F';
        }
        begin_ = out;
        end_ = out + text.size();
    }
    NarrowText(const NarrowText&) = delete;
    NarrowText& operator=(const NarrowText&) = delete;
    const char* begin() const { return begin_; }
    const char* end() const { return end_; }

private:
    char buffer_[96];
    std::string long_;
    const char* begin_ = nullptr;
    const char* end_ = nullptr;
};

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether a number that is out of range (digits, an optional point and
// exponent, no sign) lies beyond the largest value rather than below the
// smallest: the decimal position of its first non-zero digit decides.
bool overflows(const char* begin, const char* end) {
    std::int64_t position = 0;   // of the first non-zero digit, relative to the point
    bool seenPoint = false;
    bool found = false;
    const char* at = begin;
    for (; at != end && (std::isdigit(static_cast<unsigned char>(*at)) || *at == '.'); ++at) {
        if (*at == '.') {
            seenPoint = true;
        } else if (!found) {
            if (*at != '0') {
                found = true;
                if (!seenPoint) position = 1;
            } else if (seenPoint) {
                --position;
            }
        } else if (!seenPoint) {
            if (position < (std::int64_t{1} << 40)) ++position;
        }
    }
    std::int64_t exponent = 0;
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        bool negative = false;
        if (at != end && (*at == '+' || *at == '-')) negative = *at++ == '-';
        for (; at != end && std::isdigit(static_cast<unsigned char>(*at)); ++at)
            if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (*at - '0');
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

// The longest number at the start of the text, in the classic locale: blanks
// skipped, one optional sign, then what from_chars takes in general form
// ("nan", "inf", digits with a point and an exponent). An exponent without
// digits ("1e", "4e-x") ends the number before it, so the valid prefix is
// kept. 0 when no number starts the text.
template <typename Value>
NumberRead<Value> readValue(std::u16string_view text) {
    NumberRead<Value> read;
    const NarrowText narrow(text);
    const char* at = narrow.begin();
    const char* const end = narrow.end();
    while (at != end && isSpace(*at)) ++at;
    bool negative = false;
    if (at != end && (*at == '+' || *at == '-')) {
        negative = *at++ == '-';
        // from_chars would take a second minus sign; a stream never does.
        if (at != end && (*at == '+' || *at == '-')) return read;
    }
    Value value = 0;
    const std::from_chars_result result = std::from_chars(at, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return read;
    read.outOfRange = result.ec == std::errc::result_out_of_range;
    if (read.outOfRange) value = overflows(at, result.ptr) ? std::numeric_limits<Value>::max() : Value(0);
    read.value = negative ? -value : value;
    read.end = static_cast<std::size_t>(result.ptr - narrow.begin());
    read.found = true;
    return read;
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

NumberRead<std::int32_t> readInt(std::u16string_view text) {
    // What a classic-locale stream reads: 0 without digits, and past the
    // range the nearest limit (an overflowing read holds the int64 one).
    const HV::KRN::DecimalText number =
        HV::KRN::readDecimal(text, HV::KRN::EDecimalSign::kOptional, HV::KRN::ELeadingSpace::kSkipped);
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    NumberRead<std::int32_t> read;
    read.value = static_cast<std::int32_t>(std::clamp<std::int64_t>(number.value, lo, hi));
    read.end = number.end;
    read.found = number.hasDigits;
    read.outOfRange = number.hasDigits && !number.fits(lo, hi);
    return read;
}

NumberRead<float> readFloat(std::u16string_view text) { return readValue<float>(text); }

std::int32_t textToInt(const WString& text) { return readInt(text).value; }

float textToFloat(const WString& text) { return readValue<float>(text).value; }

double textToDouble(const WString& text) { return readValue<double>(text).value; }

bool textToBinary(const WString& text, void* buffer, std::size_t capacity) {
    return decodeBase64(text, buffer, capacity);
}

}  // namespace HV::XML
