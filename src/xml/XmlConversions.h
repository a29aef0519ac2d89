// Conversions between values and the wide texts of XML attribute values.
// Every node of the collection file writes its values through these, so the
// file's bytes never depend on the user's locale: numbers are formatted like
// printf in the C locale ("%d", "%.9g", "%.17g") and read back through the
// classic locale. Non-finite numbers are written "nan", "inf" and "-inf".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "krn/WString.h"
#include "xml/Base64.h"

namespace HV::XML {

// The text form of one attribute value, as the converters produce it and the
// attribute lists take it.
class TextValue {
public:
    TextValue() = default;
    explicit TextValue(HV::KRN::WString text) : text_(std::move(text)) {}

    const HV::KRN::WString& text() const { return text_; }
    HV::KRN::WString& text() { return text_; }

    bool operator==(const TextValue& other) const { return text_ == other.text_; }
    bool operator!=(const TextValue& other) const { return text_ != other.text_; }

private:
    HV::KRN::WString text_;
};

// Value to text; each replaces the content of target.
void intToText(HV::KRN::WString& target, std::int32_t value);
void floatToText(HV::KRN::WString& target, float value);     // 9 significant digits
void doubleToText(HV::KRN::WString& target, double value);   // 17 significant digits
void valueToText(HV::KRN::WString& target, const HV::KRN::WString& value);
void binaryToText(HV::KRN::WString& target, const void* bytes, std::size_t length);

// Text to value: one value read from the start of the text (leading blanks
// skipped, trailing text ignored); 0 when nothing can be read. An integer out
// of range gives the nearest limit; a float or double too large gives the
// largest finite value of that sign, one too small gives 0. "nan", "inf" and
// "-inf" read back as what the writers wrote them for, and a number followed
// by an exponent without digits ("1e", "120.5e", "4e-x") keeps the number.
std::int32_t textToInt(const HV::KRN::WString& text);
float textToFloat(const HV::KRN::WString& text);
double textToDouble(const HV::KRN::WString& text);
// decodeBase64 (the buffer is filled only on success).
bool textToBinary(const HV::KRN::WString& text, void* buffer, std::size_t capacity);

// The same read of one number, with what a caller needs that also asks what
// follows it or whether it fit: a date's parts, a text that must be nothing
// but a number.
template <typename Value>
struct NumberRead {
    Value value = 0;          // what textToInt and textToFloat give for the text
    std::size_t end = 0;      // just past the number's last unit; 0 without a number
    bool found = false;       // a number starts the text (after its blanks)
    bool outOfRange = false;  // beyond the type's range, so value is the one given for that
};
NumberRead<std::int32_t> readInt(std::u16string_view text);
NumberRead<float> readFloat(std::u16string_view text);

// The same for the text-value type.
inline void intToText(TextValue& target, std::int32_t value) { intToText(target.text(), value); }
inline void floatToText(TextValue& target, float value) { floatToText(target.text(), value); }
inline void doubleToText(TextValue& target, double value) { doubleToText(target.text(), value); }
inline void valueToText(TextValue& target, const HV::KRN::WString& value) {
    valueToText(target.text(), value);
}
inline void binaryToText(TextValue& target, const void* bytes, std::size_t length) {
    binaryToText(target.text(), bytes, length);
}
inline std::int32_t textToInt(const TextValue& value) { return textToInt(value.text()); }
inline float textToFloat(const TextValue& value) { return textToFloat(value.text()); }
inline double textToDouble(const TextValue& value) { return textToDouble(value.text()); }
inline bool textToBinary(const TextValue& value, void* buffer, std::size_t capacity) {
    return textToBinary(value.text(), buffer, capacity);
}

}  // namespace HV::XML
