/*
 * Reads the shared pieces of a collection-file element: an attribute the element may lack, a
 * "year/month/day" date, and numbers that must fill their whole text. dateFromText first sets all
 * three parts to 0. It then reads up to three numbers, with a '/' needed before the second and
 * third, and stops at the first gap. The strict number readers trim blanks first and give 0 for
 * what remains empty. They give none when text follows the number or the number does not fit.
 */
#include "collection-file/SvlReadHelpers.h"

#include <limits>

#include "Base/Database/ContentEntryTrack.h"
#include "krn/NumberText.h"
#include "xml/XmlConversions.h"

namespace SvlSax {

using HV::KRN::WString;

std::optional<WString> attributeText(const SaxNodeAttributes& attributes, const WString& name) {
    WString text;
    if (!attributes.getAttribute(name, text)) return std::nullopt;
    return text;
}

void dateFromText(const WString& text, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
    std::int32_t* const parts[] = {&year, &month, &day};
    // The parts are zeroed first, so an early return leaves the unread ones at 0. In "2009/3", the
    // text runs out before the day, so the day stays 0.
    for (std::int32_t* part : parts) *part = 0;
    std::u16string_view rest(text);
    for (std::size_t i = 0; i < 3; ++i) {
        // Like "%d/%d/%d": blanks before each number, a '/' right after it.
        if (i > 0) {
            // Any character other than '/' after a number ends the read, and the parts after it
            // keep their 0.
            if (rest.empty() || rest[0] != u'/') return;
            rest.remove_prefix(1);
        }
        const HV::XML::NumberRead<std::int32_t> number = HV::XML::readInt(rest);
        if (!number.found) return;
        *parts[i] = number.value;
        // number.end counts from the start of rest, so dropping it leaves rest at the '/' that
        // should come next.
        rest.remove_prefix(number.end);
    }
}

std::int32_t packedDateFromText(const WString& text) {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    dateFromText(text, year, month, day);
    return HV::DB::packDate(year, month, day);
}

namespace {

// Blanks are the space and the control units from tab through carriage return.
bool isBlank(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

// The text without the blanks around it.
std::u16string_view trimmed(const WString& text) {
    std::u16string_view view(text);
    while (!view.empty() && isBlank(view.front())) view.remove_prefix(1);
    while (!view.empty() && isBlank(view.back())) view.remove_suffix(1);
    return view;
}

}  // namespace

std::optional<std::int32_t> strictIntFromText(const WString& text) {
    const std::u16string_view view = trimmed(text);
    // A blank-only text reads as 0 rather than none.
    if (view.empty()) return 0;
    const HV::KRN::DecimalText number =
        HV::KRN::readDecimal(view, HV::KRN::EDecimalSign::kOptional, HV::KRN::ELeadingSpace::kKept);
    // hasDigits rejects a sign alone, the end check rejects trailing text such as "12ab", and fits
    // rejects values outside the int32 range.
    if (!number.hasDigits || number.end != view.size() ||
        !number.fits(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(number.value);
}

std::optional<float> strictFloatFromText(const WString& text) {
    const std::u16string_view view = trimmed(text);
    if (view.empty()) return 0.0f;
    // The number textToFloat reads, when it is the whole text and fits.
    const HV::XML::NumberRead<float> number = HV::XML::readFloat(view);
    // A text that holds only part of a number, or a value the float cannot hold, gives none
    // instead of a partial or clamped result.
    if (!number.found || number.outOfRange || number.end != view.size()) return std::nullopt;
    return number.value;
}

}  // namespace SvlSax
