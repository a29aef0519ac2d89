// What the read nodes of the collection file share: the look-up of an
// attribute an element may lack (one it must have is requiredAttribute, beside
// the node interfaces), the date text and strict numbers.
//
// A read node reports a malformed element by throwing std::runtime_error
// with a fixed narrow text; the reader stops there and gives the text back.
#pragma once

#include <cstdint>
#include <optional>

#include "collection-file/SaxNode.h"
#include "krn/WString.h"

namespace SvlSax {

// The attribute's text, when the element has it.
std::optional<HV::KRN::WString> attributeText(const SaxNodeAttributes& attributes, const HV::KRN::WString& name);

// A "year/month/day" text as the writer makes it, each number 0 where the
// text stops early ("2009/3" is year 2009, month 3, day 0), packed by the
// date rule: 0 unless it names a real day of years 1 to 3000.
std::int32_t packedDateFromText(const HV::KRN::WString& text);
// The same, unpacked (numbers out of the int range are clamped).
void dateFromText(const HV::KRN::WString& text, std::int32_t& year, std::int32_t& month, std::int32_t& day);

// Strict numbers: the text must be one number with nothing but blanks
// around it; a blank or empty text is 0. None for anything else, and for an
// integer out of range.
std::optional<std::int32_t> strictIntFromText(const HV::KRN::WString& text);
std::optional<float> strictFloatFromText(const HV::KRN::WString& text);

}  // namespace SvlSax
