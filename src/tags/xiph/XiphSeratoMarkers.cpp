#include "tags/xiph/XiphSeratoMarkers.h"

#include <taglib/xiphcomment.h>

#include <limits>
#include <string_view>
#include <vector>

#include "krn/NumberText.h"
#include "tags/TagText.h"

namespace HV::DB {

using HV::KRN::WString;

namespace {

constexpr char kTextHeaderFixed[] = "000000020000000500";  // then six hex digits of colour
constexpr std::size_t kTextHeaderSize = 24;
constexpr std::size_t kNumbersPerGroup = 6;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A decimal integer with blanks around it; an empty (or all-blank) piece is 0.
// False when anything else is in the piece or the value leaves 32 bits.
bool readPieceNumber(const char16_t* begin, const char16_t* end, std::int32_t& out) {
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && isBlank(end[-1])) --end;
    if (begin == end) {
        out = 0;
        return true;
    }
    const std::u16string_view piece(begin, static_cast<std::size_t>(end - begin));
    const HV::KRN::DecimalText number =
        HV::KRN::readDecimal(piece, HV::KRN::EDecimalSign::kOptional, HV::KRN::ELeadingSpace::kKept);
    if (number.end != piece.size() ||
        !number.fits(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
        return false;
    out = static_cast<std::int32_t>(number.value);
    return true;
}

// The numbers of the next "(...)" group from pos on; pos moves past its ")".
// False when there is no complete group.
bool nextGroup(const WString& text, std::size_t& pos, std::vector<std::int32_t>& numbers) {
    numbers.clear();
    const std::size_t open = text.find(u'(', pos);
    if (open == WString::npos) return false;
    const std::size_t close = text.find(u')', open + 1);
    if (close == WString::npos) return false;
    const char16_t* piece = text.data() + open + 1;
    const char16_t* const groupEnd = text.data() + close;
    for (;;) {
        const char16_t* comma = piece;
        while (comma < groupEnd && *comma != u',') ++comma;
        std::int32_t value = 0;
        if (readPieceNumber(piece, comma, value)) numbers.push_back(value);
        if (comma == groupEnd) break;
        piece = comma + 1;
    }
    pos = close + 1;
    return true;
}

}  // namespace

bool parseSeratoMarkersText(SeratoMarkerSet& set, const TagLib::Ogg::XiphComment& comment) {
    const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
    const auto found = fields.find(kXiphSeratoMarkersField);
    if (found == fields.end()) return false;
    for (const TagLib::String& value : found->second) {
        if (value.isEmpty()) continue;
        return parseSeratoMarkersText(set, fromTagLibString(value));
    }
    return false;
}

bool parseSeratoMarkersText(SeratoMarkerSet& set, const WString& text) {
    if (text.size() < kTextHeaderSize) return false;
    const std::size_t fixedSize = sizeof kTextHeaderFixed - 1;
    for (std::size_t i = 0; i < fixedSize; ++i) {
        if (text[i] != static_cast<char16_t>(kTextHeaderFixed[i])) return false;
    }
    // The last six characters carry the track's colour.
    for (std::size_t i = fixedSize; i < kTextHeaderSize; ++i) {
        if (!isHexDigit(text[i])) return false;
    }

    bool any = false;
    std::size_t pos = kTextHeaderSize;
    std::vector<std::int32_t> n;
    for (std::int32_t slot = 1; slot <= SeratoMarkerSet::kCueSlots; ++slot) {
        if (!nextGroup(text, pos, n) || n.size() != kNumbersPerGroup) return false;
        if (n[0] != 0 && n[1] != -1) {
            set.setCue(slot, n[1]);
            any = true;
        }
    }
    for (std::int32_t slot = 1; slot <= SeratoMarkerSet::kLoopSlots; ++slot) {
        if (!nextGroup(text, pos, n) || n.size() != kNumbersPerGroup) return false;
        if (n[0] == 3 && n[1] != -1 && n[2] != -1) {
            // In double: the difference of two 32-bit values may not fit 32 bits.
            set.setLoop(slot, n[1], n[2]);
            any = true;
        }
    }
    return any;
}

}  // namespace HV::DB
