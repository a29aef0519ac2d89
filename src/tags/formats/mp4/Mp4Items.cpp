/*
 * Maps iTunes-style 'ilst' items to and from track fields. itemField picks the field an item's
 * type stands for; a '----' item's field comes from its com.apple.iTunes name. decodeItem then
 * finds the item's last 'data' through lastData and decodes text, a genre number, BPM or track
 * number into the track. itemDecodes runs the same checks with no track. For writing, renderItem
 * appends one whole item atom for a field, or nothing, and sameItemField says whether two tracks
 * differ in what an item carries. readKeyedItems fills title, artist and album from a
 * 'keys'-numbered list.
 */
#include "tags/formats/mp4/Mp4Items.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "krn/NumberText.h"
#include "platform/Text.h"
#include "Base/Database/Id3v1Genres.h"

namespace HV::DB::mp4 {

using HV::KRN::WString;

namespace {

// A 'data' sub-atom: size, 'data', a u32 type indicator, a u32 locale, then
// the value.
constexpr std::uint32_t kDataHeaderBytes = kHeaderBytes + 8;
// These are values of a 'data' sub-atom's type indicator; textCoding sorts them into codings.
// renderItem writes kTypeText for text, kTypeBinary for 'trkn' and kTypeInteger for 'tmpo'.
constexpr std::uint32_t kTypeText = 1;
constexpr std::uint32_t kTypeUtf16 = 2;  // big-endian
constexpr std::uint32_t kTypeTextSort = 4;
constexpr std::uint32_t kTypeUtf16Sort = 5;
constexpr std::uint32_t kTypeBinary = 0;
constexpr std::uint32_t kTypeInteger = 21;

constexpr char kItunesMean[] = "com.apple.iTunes";
// Counts the 16 bytes without the NUL, so a matching 'mean' has exactly a 20-byte payload: its 4
// version-and-flags bytes plus these.
constexpr std::size_t kItunesMeanBytes = sizeof kItunesMean - 1;
// Longest freeform name compared; longer ones are none of ours.
constexpr std::uint32_t kMaxFreeformName = 64;

struct FreeformName {
    const char* name;
    EItemField field;
};
// Each field appears once here, so freeformNameOf and freeformField map the same pairs in both
// directions.
constexpr FreeformName kFreeformNames[] = {
    {"publisher", EItemField::kLabel},
    {"initialkey", EItemField::kKey},
    {"rating wmp", EItemField::kRanking},
    {"mixartist", EItemField::kRemixer},
};

struct TextItem {
    std::uint32_t type;
    EItemField field;
};
// Items whose 'data' holds plain text, one field each. 'gnre' maps to the genre field too, but it
// holds a number, so it is decoded elsewhere.
constexpr TextItem kTextItems[] = {
    {kDay, EItemField::kReleaseDate}, {kTitle, EItemField::kTitle},     {kAlbum, EItemField::kAlbum},
    {kArtist, EItemField::kArtist},   {kGenre, EItemField::kGenre},     {kComment, EItemField::kComment},
};

// UTF-8 bytes cut short at an arbitrary byte: the last character kept whole.
std::size_t wholeCharacters(const std::uint8_t* bytes, std::size_t count) {
    // Steps back over continuation bytes (10xxxxxx) to the last lead byte, then keeps that lead's
    // character only if all its bytes are present.
    std::size_t start = count;
    // Back over at most three continuation bytes to the lead byte.
    while (start > 0 && count - start < 4 && (bytes[start - 1] & 0xC0) == 0x80) --start;
    // Only continuation bytes: there is no lead to judge, so every byte is kept.
    if (start == 0) return count;
    const std::uint8_t lead = bytes[start - 1];
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // For example, with bytes 'a' 0xE2 0x82, start stops at 2 and the lead 0xE2 needs 3 bytes, but
    // only 2 remain, so 1 byte is kept.
    return count - (start - 1) >= need ? count : start - 1;
}

// The last 'data' sub-atom of an item's sub-atoms in [offset, offset +
// length); false when a sub-atom overruns the item or a 'data' sub-atom is
// not of the layout accept takes: the reader has no value then, and a write
// keeps such an item as it is.
template <class Accept>
bool lastData(ByteSource& source, std::uint64_t offset, std::uint64_t length, Atom& found, bool& any, Accept accept) {
    any = false;
    // Starts true so that an item with no 'data' still succeeds, with any false. A single rejected
    // 'data' fails the item even when another one was accepted.
    bool taken = true;
    const bool whole = readLevel(source, offset, length, [&](const Atom& sub) {
        if (sub.type != kData) return;
        if (!accept(sub)) {
            taken = false;
            return;
        }
        // Each accepted 'data' replaces the one before, so the last one wins.
        found = sub;
        any = true;
    });
    return whole && taken;
}

// How a 'data' sub-atom's type indicator says its text is coded.
enum class ETextCoding : std::uint8_t { kUtf8, kUtf16, kNone };

ETextCoding textCoding(std::uint32_t type) {
    switch (type) {
        case kTypeBinary:  // older writers mark text so
        case kTypeText:
        case kTypeTextSort: return ETextCoding::kUtf8;
        case kTypeUtf16:
        case kTypeUtf16Sort: return ETextCoding::kUtf16;
        default: return ETextCoding::kNone;
    }
}

// UTF-16 big-endian value bytes up to the first NUL unit; a value cut short
// keeps its last character whole. False for a surrogate that is not half of
// a pair, which UTF-8 cannot carry, so a write would change it.
bool utf16Text(const std::vector<std::uint8_t>& value, bool cut, WString& text) {
    text.clear();
    // Stops at the first NUL unit; an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        const auto unit = static_cast<char16_t>(value[i] << 8 | value[i + 1]);
        if (unit == 0) {
            // A NUL means the text ended before the cut, so no half character can trail it.
            cut = false;
            break;
        }
        text.push_back(unit);
    }
    // Only a cut value can end in half a pair, and a trailing high surrogate is then dropped. For
    // example, a cut value with units 0x0041 0xD83D gives just "A".
    if (cut && !text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    return !HV::PAL::hasLoneSurrogate(text);
}

// Where a '----' item's value sub-atoms lie, when the item is
// com.apple.iTunes with a name; kNone otherwise.
EItemField freeformField(ByteSource& source, const Atom& item, std::uint64_t& restOffset, std::uint64_t& restLength) {
    // Only the first two sub-atoms are kept; the item counts only when they are 'mean' then
    // 'name', in that order.
    std::vector<Atom> subs;
    readLevel(source, item.payload(), item.payloadSize(), [&](const Atom& sub) {
        if (subs.size() < 2) subs.push_back(sub);
    });
    if (subs.size() < 2 || subs[0].type != kMean || subs[1].type != kName) return EItemField::kNone;
    const Atom& mean = subs[0];
    const Atom& name = subs[1];
    // The 'mean' payload must be exactly 4 + 16 bytes, and the name at most kMaxFreeformName
    // bytes, which keeps the reads below small.
    if (mean.payloadSize() != kFullAtomBytes + kItunesMeanBytes || name.payloadSize() < kFullAtomBytes ||
        name.payloadSize() - kFullAtomBytes > kMaxFreeformName) {
        return EItemField::kNone;
    }
    char meanText[kItunesMeanBytes];
    if (!source.readAt(mean.payload() + kFullAtomBytes, meanText, sizeof meanText) ||
        std::memcmp(meanText, kItunesMean, sizeof meanText) != 0) {
        return EItemField::kNone;
    }
    // The name is compared whole, trailing NULs included, so a NUL-terminated name matches none of
    // kFreeformNames.
    std::string nameText(name.payloadSize() - kFullAtomBytes, '\0');
    if (!source.readAt(name.payload() + kFullAtomBytes, nameText.data(), static_cast<std::uint32_t>(nameText.size())))
        return EItemField::kNone;
    for (const FreeformName& known : kFreeformNames) {
        if (nameText == known.name) {
            // The value sub-atoms are whatever follows the 'name' up to the item's end. restOffset
            // and restLength are set only when a name matches.
            restOffset = name.end();
            restLength = item.end() - name.end();
            return known.field;
        }
    }
    return EItemField::kNone;
}

const char* freeformNameOf(EItemField field) {
    for (const FreeformName& known : kFreeformNames) {
        if (known.field == field) return known.name;
    }
    return nullptr;
}

// Leading spaces are skipped and a sign is allowed. Values beyond the int32 range are clamped, so
// "99999999999" gives 2147483647.
std::int32_t decimalOf(const WString& text) {
    const HV::KRN::DecimalText number =
        HV::KRN::readDecimal(text, HV::KRN::EDecimalSign::kOptional, HV::KRN::ELeadingSpace::kSkipped);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(number.value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Two digits at text[at], as a number; -1 when they are not there.
int twoDigits(const WString& text, std::size_t at) {
    if (at + 2 > text.size() || text[at] < u'0' || text[at] > u'9' || text[at + 1] < u'0' || text[at + 1] > u'9')
        return -1;
    return (text[at] - u'0') * 10 + (text[at + 1] - u'0');
}

}  // namespace

ItemDate dateOf(const WString& text) {
    const HV::KRN::DecimalText year =
        HV::KRN::readDecimal(text, HV::KRN::EDecimalSign::kOptional, HV::KRN::ELeadingSpace::kSkipped);
    ItemDate date;
    // The year comes through decimalOf so it is clamped; the first readDecimal is used only for
    // where the digits end.
    date.year = decimalOf(text);
    // A whole date needs a '-' right after the year and another three characters later. For
    // "2019-03-07" the year ends at 4, so text[4] and text[7] are '-'; the month is read at 5 as 3
    // and the day at 8 as 7.
    if (year.hasDigits && year.end < text.size() && text[year.end] == u'-' && year.end + 3 < text.size() &&
        text[year.end + 3] == u'-') {
        const int month = twoDigits(text, year.end + 1);
        const int day = twoDigits(text, year.end + 4);
        // Month and day are kept only when packDate gives nonzero for them; a -1 from twoDigits is
        // passed to packDate as it is.
        if (packDate(date.year, month, day) != 0) {
            date.month = month;
            date.day = day;
            date.whole = true;
        }
    }
    return date;
}

namespace {

void setText(ContentEntryTrack& track, EItemField field, const WString& text) {
    switch (field) {
        case EItemField::kTitle: track.setTitle(text); break;
        case EItemField::kAlbum: track.setAlbum(text); break;
        case EItemField::kArtist: track.setArtist(text); break;
        case EItemField::kGenre: track.setGenre(text); break;
        case EItemField::kComment: track.setComment(text); break;
        case EItemField::kLabel: track.setLabel(text); break;
        case EItemField::kKey: track.setKey(text); break;
        case EItemField::kRemixer: track.setRemixer(text); break;
        case EItemField::kReleaseDate: {
            const ItemDate date = dateOf(text);
            track.setReleaseDate(date.year, date.month, date.day);
            break;
        }
        // The ranking is the decimal text of a 'rating wmp' item, clamped to int32.
        case EItemField::kRanking: track.setRanking(decimalOf(text)); break;
        default: break;
    }
}

// Only the text fields. renderItem handles release date, track number, BPM and ranking before it
// calls this.
const WString* textOf(const ContentEntryTrack& track, EItemField field) {
    switch (field) {
        case EItemField::kTitle: return &track.getTitle();
        case EItemField::kAlbum: return &track.getAlbum();
        case EItemField::kArtist: return &track.getArtist();
        case EItemField::kGenre: return &track.getGenre();
        case EItemField::kComment: return &track.getComment();
        case EItemField::kLabel: return &track.getLabel();
        case EItemField::kKey: return &track.getKey();
        case EItemField::kRemixer: return &track.getRemixer();
        default: return nullptr;
    }
}

// The 'data' size is its 16 header bytes plus the value; the locale is written as 0.
void putData(std::vector<std::uint8_t>& out, std::uint32_t type, const void* value, std::size_t count) {
    putU32(out, static_cast<std::uint32_t>(kDataHeaderBytes + count));
    putU32(out, kData);
    putU32(out, type);
    putU32(out, 0);
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    out.insert(out.end(), bytes, bytes + count);
}

void putTextItem(std::vector<std::uint8_t>& out, std::uint32_t type, const std::string& utf8) {
    // The item size is the 8-byte item header, plus the 16-byte 'data' header, plus the value: a
    // 5-byte title gives 29.
    putU32(out, static_cast<std::uint32_t>(kHeaderBytes + kDataHeaderBytes + utf8.size()));
    putU32(out, type);
    putData(out, kTypeText, utf8.data(), utf8.size());
}

void putFreeformItem(std::vector<std::uint8_t>& out, const char* name, const std::string& utf8) {
    const std::size_t nameBytes = std::strlen(name);
    const std::size_t meanAtom = kHeaderBytes + kFullAtomBytes + kItunesMeanBytes;
    const std::size_t nameAtom = kHeaderBytes + kFullAtomBytes + nameBytes;
    // The item size is 8, plus 'mean' (8 + 4 + 16 = 28), plus 'name' (8 + 4 + name), plus 'data'
    // (16 + value). For "publisher" and a 3-byte value, that is 8 + 28 + 21 + 19 = 76.
    putU32(out, static_cast<std::uint32_t>(kHeaderBytes + meanAtom + nameAtom + kDataHeaderBytes + utf8.size()));
    putU32(out, kFreeform);
    putU32(out, static_cast<std::uint32_t>(meanAtom));
    putU32(out, kMean);
    putU32(out, 0);
    out.insert(out.end(), kItunesMean, kItunesMean + kItunesMeanBytes);
    putU32(out, static_cast<std::uint32_t>(nameAtom));
    putU32(out, kName);
    putU32(out, 0);
    out.insert(out.end(), name, name + nameBytes);
    putData(out, kTypeText, utf8.data(), utf8.size());
}

std::uint16_t toU16(std::int64_t value) {
    // Clamps to 0..65535 before narrowing, so -5 gives 0 and 70000 gives 65535 instead of
    // wrapping.
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

bool readItemText(ByteSource& source, std::uint64_t offset, std::uint64_t length, WString& text) {
    Atom data;
    bool any = false;
    const auto textual = [&](const Atom& sub) {
        std::uint32_t type = 0;
        return sub.size >= kDataHeaderBytes && readU32(source, sub.payload(), type) &&
               textCoding(type) != ETextCoding::kNone;
    };
    // A 'data' whose indicator is no text coding, or that is under 16 bytes, fails the item. An
    // item with no 'data' reads as empty text and succeeds.
    if (!lastData(source, offset, length, data, any, textual)) return false;
    text.clear();
    if (!any) return true;
    std::uint32_t type = 0;
    const std::uint32_t valueBytes = data.size - kDataHeaderBytes;
    // Reads at most kMaxItemText value bytes. A longer value is cut, then trimmed back to whole
    // characters.
    std::vector<std::uint8_t> value(std::min(valueBytes, kMaxItemText));
    if (!readU32(source, data.payload(), type) ||
        !source.readAt(data.offset + kDataHeaderBytes, value.data(), static_cast<std::uint32_t>(value.size()))) {
        return false;
    }
    const bool cut = valueBytes > kMaxItemText;
    // UTF-16 values go through utf16Text; every other indicator that was accepted is read as
    // UTF-8.
    if (textCoding(type) == ETextCoding::kUtf16) return utf16Text(value, cut, text);
    const auto nul = std::find(value.begin(), value.end(), std::uint8_t{0});
    // The text ends at the first NUL. A NUL inside the kept bytes also means the cut fell after
    // the text, so no trimming is needed.
    std::size_t count = static_cast<std::size_t>(nul - value.begin());
    if (nul == value.end() && cut) count = wholeCharacters(value.data(), count);
    text = HV::PAL::utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(value.data()), count));
    return true;
}

EItemField itemField(ByteSource& source, const Atom& item) {
    // The type must match exactly. A '----' item must have its 'mean' and 'name' read before its
    // field is known.
    for (const TextItem& t : kTextItems) {
        if (item.type == t.type) return t.field;
    }
    switch (item.type) {
        case kGnre: return EItemField::kGenre;
        case kTrkn: return EItemField::kTrackNumber;
        case kTmpo: return EItemField::kBpm;
        case kFreeform: {
            std::uint64_t restOffset = 0, restLength = 0;
            return freeformField(source, item, restOffset, restLength);
        }
        default: return EItemField::kNone;
    }
}

namespace {

// The item's value into the track, when there is one; false when the item
// holds no value of the layout the reader decodes (the track untouched).
bool decodeItem(ByteSource& source, const Atom& item, EItemField field, ContentEntryTrack* track) {
    WString text;
    Atom data;
    bool any = false;
    // Builds an accept that takes only 'data' sub-atoms of one exact size: 18 bytes for 'gnre' and
    // 'tmpo' (the 16-byte header plus a u16), and 24 for 'trkn'.
    const auto sized = [](std::uint32_t size) { return [size](const Atom& sub) { return sub.size == size; }; };
    switch (item.type) {
        case kGnre: {
            std::uint16_t number = 0;
            if (!lastData(source, item.payload(), item.payloadSize(), data, any, sized(kDataHeaderBytes + 2)) ||
                (any && !readU16(source, data.offset + kDataHeaderBytes, number))) {
                return false;
            }
            // A 'gnre' number is one above the ID3v1 genre index, so 1 gives id3v1GenreName(0). A
            // 0, or no 'data' at all, sets nothing.
            if (track && number != 0) track->setGenre(id3v1GenreName(number - 1));
            return true;
        }
        case kTmpo: {
            std::uint16_t bpm = 0;
            if (!lastData(source, item.payload(), item.payloadSize(), data, any, sized(kDataHeaderBytes + 2)) ||
                (any && !readU16(source, data.offset + kDataHeaderBytes, bpm))) {
                return false;
            }
            // With no 'data', bpm is still 0 and 0 is what gets set.
            if (track) track->setBpm(static_cast<float>(bpm));
            return true;
        }
        case kTrkn: {
            std::uint16_t number = 0, count = 0;
            // The 'trkn' value holds a u16 before the number, the number at +2, the count at +4,
            // then two more bytes. renderItem writes the outer two u16s as 0.
            if (!lastData(source, item.payload(), item.payloadSize(), data, any, sized(kDataHeaderBytes + 8)) ||
                (any && (!readU16(source, data.offset + kDataHeaderBytes + 2, number) ||
                         !readU16(source, data.offset + kDataHeaderBytes + 4, count)))) {
                return false;
            }
            // A number of 0 leaves the track's number as it was, but the count is set even when it
            // is 0.
            if (track && number > 0) track->setTrackNumber(number);
            if (track) track->setOfTracks(count);
            return true;
        }
        case kFreeform: {
            std::uint64_t restOffset = 0, restLength = 0;
            // The item's own name must give the field the caller passed; otherwise the item is not
            // decoded.
            if (freeformField(source, item, restOffset, restLength) != field ||
                !readItemText(source, restOffset, restLength, text)) {
                return false;
            }
            break;
        }
        default:
            if (!readItemText(source, item.payload(), item.payloadSize(), text)) return false;
            break;
    }
    // Only text and freeform items reach here. An item with no 'data' sets its field from empty
    // text.
    if (track) setText(*track, field, text);
    return true;
}

}  // namespace

bool readItem(ByteSource& source, const Atom& item, EItemField field, ContentEntryTrack& track) {
    return decodeItem(source, item, field, &track);
}

// The same checks as readItem, with nothing set on any track.
bool itemDecodes(ByteSource& source, const Atom& item, EItemField field) {
    return decodeItem(source, item, field, nullptr);
}

void renderItem(const ContentEntryTrack& track, EItemField field, std::vector<std::uint8_t>& out) {
    switch (field) {
        case EItemField::kReleaseDate: {
            // The year alone for January 1st (a date known by its year),
            // else the whole date, so month and day survive a read.
            std::int32_t year = 0, month = 0, day = 0;
            track.getReleaseDate(year, month, day);
            // A date that packs to 0 or less writes no item.
            if (track.getReleaseDatePacked() <= 0) return;
            char text[16];
            if (month == 1 && day == 1) {
                // For example, 2019-01-01 writes "2019" and 2019-03-07 writes "2019-03-07"; dateOf
                // reads both back.
                std::snprintf(text, sizeof text, "%i", year);
            } else {
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
            }
            putTextItem(out, kDay, text);
            return;
        }
        case EItemField::kTrackNumber: {
            // A track number of 0 or less writes no 'trkn', and so no count either.
            if (track.getTrackNumber() <= 0) return;
            putU32(out, kHeaderBytes + kDataHeaderBytes + 8);
            putU32(out, kTrkn);
            std::vector<std::uint8_t> value;
            // The order matches what decodeItem reads: 0, number, count, 0.
            putU16(value, 0);
            putU16(value, toU16(track.getTrackNumber()));
            putU16(value, toU16(track.getOfTracks()));
            putU16(value, 0);
            putData(out, kTypeBinary, value.data(), value.size());
            return;
        }
        case EItemField::kBpm: {
            // Written as !(x > 0) so that a NaN BPM writes nothing as well.
            if (!(track.getBpm() > 0.0f)) return;
            // Rounded half to even, as the BPM is compared when read back.
            std::vector<std::uint8_t> value;
            // For example, 120.5 gives 120 and 121.5 gives 122 under the default rounding mode;
            // anything above 65535 is clamped.
            putU16(value, toU16(static_cast<std::int64_t>(std::nearbyint(double{track.getBpm()}))));
            putU32(out, kHeaderBytes + kDataHeaderBytes + 2);
            putU32(out, kTmpo);
            putData(out, kTypeInteger, value.data(), value.size());
            return;
        }
        case EItemField::kRanking:
            // A ranking of 0 is written; only a negative ranking is left out.
            if (track.getRanking() >= 0)
                putFreeformItem(out, freeformNameOf(field), std::to_string(track.getRanking()));
            return;
        default: break;
    }
    const WString* text = textOf(track, field);
    // Empty text writes no item.
    if (!text || text->empty()) return;
    const std::string utf8 = HV::PAL::utf16ToUtf8(*text);
    // The freeform fields (label, key, remixer) go first; the rest are the plain text items of
    // kTextItems.
    if (const char* name = freeformNameOf(field)) {
        putFreeformItem(out, name, utf8);
        return;
    }
    for (const TextItem& t : kTextItems) {
        if (t.field == field) putTextItem(out, t.type, utf8);
    }
}

bool sameItemField(const ContentEntryTrack& a, const ContentEntryTrack& b, EItemField field) {
    switch (field) {
        case EItemField::kReleaseDate: return a.sameField(b, kFieldReleaseDate);
        case EItemField::kTitle: return a.sameField(b, kFieldTitle);
        case EItemField::kAlbum: return a.sameField(b, kFieldAlbum);
        case EItemField::kArtist: return a.sameField(b, kFieldArtist);
        case EItemField::kGenre: return a.sameField(b, kFieldGenre);
        case EItemField::kComment: return a.sameField(b, kFieldComment);
        // 'trkn' carries both the number and the count, so a change in either one counts as
        // changed.
        case EItemField::kTrackNumber: return a.sameField(b, kFieldTrackNumber) && a.sameField(b, kFieldOfTracks);
        case EItemField::kBpm: return a.sameField(b, kFieldBpm);
        case EItemField::kLabel: return a.sameField(b, kFieldLabel);
        case EItemField::kKey: return a.sameField(b, kFieldKey);
        case EItemField::kRanking: return a.sameField(b, kFieldRanking);
        case EItemField::kRemixer: return a.sameField(b, kFieldRemixer);
        // kNone is never written, so it never counts as changed.
        case EItemField::kNone: return true;
    }
    return true;
}

namespace {

// A key of a key-indexed list: a u32 size (its 8 header bytes included), a
// four-character namespace, then the name.
constexpr std::uint32_t kKeyNamespace = fourCharCode("mdta");
// Longest key name compared; longer ones are none of these.
constexpr std::uint32_t kMaxKeyName = 64;

struct KeyName {
    const char* name;
    // Which KeyedTexts member a key's text fills. A full com.apple.quicktime name and its short
    // form fill the same member.
    WString KeyedTexts::*field;
};
constexpr KeyName kKeyNames[] = {
    {"com.apple.quicktime.title", &KeyedTexts::title},   {"title", &KeyedTexts::title},
    {"com.apple.quicktime.artist", &KeyedTexts::artist}, {"artist", &KeyedTexts::artist},
    {"com.apple.quicktime.album", &KeyedTexts::album},   {"album", &KeyedTexts::album},
};

using KeyField = std::pair<std::uint32_t, WString KeyedTexts::*>;

// The fields of the keys the 'keys' atom names, by their numbers (from 1),
// in the order of the numbers.
std::vector<KeyField> keyFields(ByteSource& source, const Atom& keys) {
    std::vector<KeyField> out;
    std::uint32_t count = 0;
    // The 'keys' payload holds 4 version-and-flags bytes, a u32 count, then the keys, numbered
    // from 1 in order.
    if (keys.payloadSize() < 8 || !readU32(source, keys.payload() + 4, count)) return out;
    std::uint64_t at = keys.payload() + 8;
    // Stops at the count or when fewer than 8 bytes remain. A key that cannot be read, or that
    // runs past 'keys', ends the list; the fields found before it are kept.
    for (std::uint32_t number = 1; number <= count && keys.end() - at >= kHeaderBytes; ++number) {
        std::uint32_t size = 0, space = 0;
        if (!readU32(source, at, size) || !readU32(source, at + 4, space) || size < kHeaderBytes ||
            size > keys.end() - at) {
            break;
        }
        const std::uint32_t nameBytes = size - kHeaderBytes;
        // Only 'mdta' keys with at most 64 name bytes are compared, but every key still uses up
        // its number.
        if (space == kKeyNamespace && nameBytes <= kMaxKeyName) {
            char name[kMaxKeyName];
            if (!source.readAt(at + kHeaderBytes, name, nameBytes)) break;
            for (const KeyName& key : kKeyNames) {
                // Numbers rise with the loop, so out stays sorted as readKeyedItems' lower_bound
                // needs. The names in kKeyNames are distinct, so no number appears twice.
                if (std::string_view(name, nameBytes) == key.name) out.emplace_back(number, key.field);
            }
        }
        at += size;
    }
    return out;
}

}  // namespace

void readKeyedItems(ByteSource& source, const Atom& meta, KeyedTexts& out) {
    if (meta.payloadSize() < kFullAtomBytes) return;
    Atom keys, ilst;
    readLevel(source, meta.payload() + kFullAtomBytes, meta.payloadSize() - kFullAtomBytes, [&](const Atom& child) {
        // Only the first 'keys' and the first 'ilst' are used; a type of 0 marks one not yet
        // found.
        if (child.type == kKeys && keys.type == 0) keys = child;
        if (child.type == kIlst && ilst.type == 0) ilst = child;
    });
    if (keys.type == 0 || ilst.type == 0) return;
    const auto fields = keyFields(source, keys);
    if (fields.empty()) return;
    // An item's key is found by its number, not by a look at every key: a
    // list of many keys and many items costs no more than its own length.
    readLevel(source, ilst.payload(), ilst.payloadSize(), [&](const Atom& item) {
        // In a key-indexed list an item's type is its key number, found by binary search in the
        // sorted fields.
        const auto key = std::lower_bound(fields.begin(), fields.end(), item.type,
                                          [](const KeyField& f, std::uint32_t number) { return f.first < number; });
        if (key == fields.end() || key->first != item.type) return;
        WString text;
        // A failed or empty item leaves the member as it was, so only a later item with text
        // replaces it.
        if (readItemText(source, item.payload(), item.payloadSize(), text) && !text.empty()) out.*(key->second) = text;
    });
}

}  // namespace HV::DB::mp4
