/*
 * Turns a track's values and location into the texts that the collection file and the display use.
 * Location parts are escaped to and from the file's '/'-separated form by convertLocationText,
 * whose scheme depends on the file version. encodeLocationParts always writes
 * kLocationTextVersion, and locationFromSvlParts rebuilds a FileName from the three parts. Small
 * helpers format durations, dates, fixed-point numbers and star rankings, and
 * ContentEntryTrack::getPropertyText uses them. The analysis text comes from status bits that
 * record whether the stripes and transients side files exist; AnalysisFileStore is asked once, the
 * answer is cached in the status word, and the check methods refresh both the bits and the text.
 */
#include "Base/Database/TrackTexts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "Base/Database/AnalysisSideFiles.h"
#include "Base/Database/ContentEntryTrack.h"
#include "krn/NumberText.h"
#include "krn/TextConversion.h"
#include "platform/Text.h"

namespace HV::DB {

using HV::KRN::FileName;
using HV::VUI::PropertyValue;
using HV::KRN::WString;

namespace {

// Replaces every occurrence of from, scanning forward once and never
// rescanning what was put in.
WString replaceAll(const WString& text, const WString& from, const WString& to) {
    // Example: replacing "//" with "/" turns "a//b//" into "a/b/", and turns "///" into "//",
    // because the scan resumes after each hit.
    WString out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == WString::npos) break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos, WString::npos);
    return out;
}

// A float as printf's "%W.Pf" writes it in the classic locale ("%+W.Pf"
// with plusSign): the value's exact decimal rounded to precision digits,
// right-aligned in width characters.
WString formatFixed(float value, int width, int precision, bool plusSign) {
    // The largest float has 39 integer digits.
    char digits[64];
    // Widening the float to double is exact, so the rounding applies to the float's own value;
    // 128.0f with precision 3 gives "128.000".
    const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                                       std::chars_format::fixed, precision);
    // If the conversion fails, for example because the buffer is too small, the result is an empty
    // text.
    if (written.ec != std::errc()) return WString();
    WString text;
    const std::size_t length = static_cast<std::size_t>(written.ptr - digits);
    // to_chars already writes '-' for a negative value, so the plus sign is added only when the
    // first character is not '-'.
    const bool sign = plusSign && digits[0] != '-';
    const std::size_t shown = length + (sign ? 1 : 0);
    // Example: 1.5f with width 4, precision 1 and plus sign gives "1.5" plus the sign, 4
    // characters, so no padding and "+1.5". Width 6 would add two leading spaces. A longer text is
    // not cut: -12.0f gives "-12.0".
    if (shown < static_cast<std::size_t>(width)) text.assign(static_cast<std::size_t>(width) - shown, u' ');
    if (sign) text += u'+';
    text += HV::KRN::widenBytes(HV::KRN::TextRef(digits, length));
    return text;
}

WString padTwo(std::int32_t value) {
    WString text = HV::KRN::toWString<int>(value);
    // Example: 5 becomes "05". 123 stays "123", and -5 stays "-5" because it already has two
    // units.
    if (text.size() < 2) text.insert(text.begin(), 2 - text.size(), u'0');
    return text;
}

// Versions 13 and 14 spell the separator "/:" and write a '\' of a name as
// itself; older ones spell the separator "/".
bool separatorEncoded(std::int32_t version) { return version == 13 || version == 14; }

}  // namespace

WString convertLocationText(bool encode, std::int32_t version, const WString& text) {
    const bool encoded = separatorEncoded(version);
    if (encode) {
        // One pass does the same as the replacements one after the other:
        // none of them makes a unit that a later one would change.
        WString out;
        // The extra quarter is only an estimate of the growth from escaping; it sets capacity, not
        // content.
        out.reserve(text.size() + text.size() / 4);
        for (const char16_t unit : text) {
            if (unit == u'/') {
                // A real '/' is doubled so that it stays distinct from the single '/' or the "/:"
                // that stands for a separator.
                out += u"//";
            } else if (unit == u'\\') {
                // Example: "\Music\a/b" becomes "/:Music/:a//b" in version 14 and "/Music/a//b" in
                // older versions.
                out += encoded ? u"/:" : u"/";
            } else if (encoded && unit == HV::PAL::kBackslashInName) {
                out += u'\\';
            } else {
                out += unit;
            }
        }
        return out;
    }
    if (encoded) {
        const WString stand = WString(1, HV::PAL::kBackslashInName);
        return replaceAll(replaceAll(replaceAll(text, u"\\", stand), u"/:", u"\\"), u"//", u"/");
    }
    WString out;
    out.reserve(text.size());
    // Example: "/Music/a//b" decodes to "\Music\a/b". A "//" pair is consumed as one unit by the
    // ++i.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit != u'/') {
            out += unit;
        } else if (i + 1 < text.size() && text[i + 1] == u'/') {
            out += u'/';
            ++i;
        } else {
            out += u'\\';
        }
    }
    return out;
}

LocationTexts encodeLocationParts(const FileName& path) {
    LocationTexts texts;
    // Each part is encoded with the one version the writer uses, whatever version the file was
    // read with.
    texts.volume = convertLocationText(true, kLocationTextVersion, path.volume());
    texts.dir = convertLocationText(true, kLocationTextVersion, path.getDirectory(false));
    texts.file = convertLocationText(true, kLocationTextVersion, path.getName(true));
    return texts;
}

bool locationFromSvlParts(const WString& volume, const WString& dir, const WString& file, FileName& out,
                          std::int32_t version) {
    // An empty folder is the root, spelled so that decoding gives "\" (in
    // versions 13 and 14 a plain "\" would decode as a backslash in a name).
    const WString root = separatorEncoded(version) ? WString(u"/:") : WString(u"\\");
    // Example: in version 14, volume "C:", empty dir and file "a.mp3" give "C:/:a.mp3", which
    // decodes to "C:\a.mp3". In older versions the root "\" passes through decoding as it is,
    // because only '/' is rewritten.
    const WString path = volume + (dir.empty() ? root : dir) + file;
    out = FileName(convertLocationText(false, version, path));
    return true;
}

namespace {

WString formatDurationSeconds(std::int32_t s, bool forceHours) {
    // Example: -1 gives "---", 65 gives "01:05" and 3725 gives "01:02:05".
    if (!forceHours && s < 0) return u"---";
    if (!forceHours && s < 3600) return padTwo(s / 60) + u":" + padTwo(s % 60);
    // With forceHours, 65 gives "00:01:05".
    return padTwo(s / 3600) + u":" + padTwo((s / 60) % 60) + u":" + padTwo(s % 60);
}

}  // namespace

bool formatDuration(float seconds, bool forceHours, WString& out) {
    // Cut toward zero; a value beyond the 32-bit range is held at its limit,
    // and a NaN counts as no time.
    std::int32_t s = 0;
    if (std::isnan(seconds)) {
        s = -1;
    } else if (seconds >= 2147483647.0f) {
        s = std::numeric_limits<std::int32_t>::max();
    } else if (seconds <= -2147483648.0f) {
        s = std::numeric_limits<std::int32_t>::min();
    } else {
        // The cast cuts toward zero: 59.9 gives 59 ("00:59"), and -0.5 gives 0 ("00:00").
        s = static_cast<std::int32_t>(seconds);
    }
    out = formatDurationSeconds(s, forceHours);
    return true;
}

bool formatDate(std::int32_t day, std::int32_t month, std::int32_t year, WString& out) {
    // The unsigned casts turn a negative month or day into a huge value that fails the test. Month
    // 0 and day 0 still pass.
    if (year == 0 || static_cast<std::uint32_t>(month) > 12 || static_cast<std::uint32_t>(day) > 31) {
        out = u"---";
        return false;
    }
    // Example: day 5, month 3 and year 7 give "7/3/5".
    out = HV::KRN::toWString<int>(year) + u"/" + HV::KRN::toWString<int>(month) + u"/" +
          HV::KRN::toWString<int>(day);
    return true;
}

bool formatPackedDate(std::int32_t packed, WString& out) {
    std::int32_t year = 0, month = 0, day = 0;
    unpackDate(packed, year, month, day);
    return formatDate(day, month, year, out);
}

bool hasInfoFields(const ContentEntryTrack& track) {
    // A value counts as unset when it is an empty text, a zero bitrate or zero flags, a play count
    // or packed date not above zero, or a negative playtime, ranking, file size, last-played time
    // or colour.
    return track.getBitrate() != 0 || !track.getGenre().empty() || !track.getLabel().empty() ||
           !track.getComment().empty() || !track.getLyrics().empty() || !track.getRating().empty() ||
           !track.getRemixer().empty() || !track.getProducer().empty() || !track.getCoverArtId().empty() ||
           !track.getMix().empty() || !track.getCatalogNo().empty() || !track.getKey().empty() ||
           track.getPlayCount() > 0 || track.getPlaytime() >= 0 || track.getRanking() >= 0 ||
           track.getImportDatePacked() > 0 || track.getLastPlayedPacked() > 0 ||
           track.getReleaseDatePacked() > 0 || track.getFlags() != 0 || track.getFileSize() >= 0 ||
           track.getLastPlayedTime() >= 0 || !track.getBeatportId().empty() || !track.getSubgenre().empty() ||
           track.getColor() >= 0 || !track.getVinylTrack().empty() || !track.getIsrc().empty();
}

PropertyValue ContentEntryTrack::getPropertyText(std::int32_t property) const {
    WString text;
    switch (property) {
        case kPropertyTitle: return PropertyValue(fieldTitle_);
        case kPropertyArtist: return PropertyValue(fieldArtist_);
        // Without forceHours, a negative playtime shows as "---".
        case kPropertyPlaytime: return PropertyValue(formatDurationSeconds(fieldPlaytime_, false));
        // The BPM gets three decimals and effectively no padding, so 128 shows as "128.000".
        case kPropertyBpm: return PropertyValue(formatFixed(fieldBpm_, 1, 3, false));
        case kPropertyTrackNumber:
            // The track number shows only when it is positive, and " of N" only when the total is
            // positive too; otherwise the text is empty.
            if (fieldTrackNumber_ > 0) {
                text = HV::KRN::formatWithInt("%3d", fieldTrackNumber_);
                if (fieldOfTracks_ > 0) text += u" of " + HV::KRN::formatWithInt("%3d", fieldOfTracks_);
            }
            return PropertyValue(text);
        case kPropertyAlbum: return PropertyValue(fieldAlbum_);
        case kPropertyLabel: return PropertyValue(fieldLabel_);
        case kPropertyGenre: return PropertyValue(fieldGenre_);
        case kPropertyKey: return PropertyValue(fieldKey_);
        case kPropertyComment: return PropertyValue(fieldComment_);
        case kPropertyLyrics: return PropertyValue(getLyrics());
        case kPropertyRating: return PropertyValue(fieldRating_);
        case kPropertyPath: return PropertyValue(getPathText());
        case kPropertyAnalysis: return PropertyValue(analysisText_);
        case kPropertyRemixer: return PropertyValue(getRemixer());
        case kPropertyProducer: return PropertyValue(getProducer());
        case kPropertyMix: return PropertyValue(getMix());
        case kPropertyCatalogNo: return PropertyValue(getCatalogNo());
        case kPropertyReleaseDate:
            formatPackedDate(fieldReleaseDate_, text);
            return PropertyValue(text);
        // Integer division: 320000 shows as "320 kbps" and 999 as "0 kbps".
        case kPropertyBitrate: return PropertyValue(HV::KRN::formatWithInt("%d kbps", fieldBitrate_ / 1000));
        case kPropertyRanking:
            // A ranking is 0 to 255; a larger value read from a file shows the
            // five stars of 255 instead of an unbounded run of them.
            if (fieldRanking_ < 0) return PropertyValue(WString(u"---"));
            // One star per 51 units: 153 gives three stars, 50 gives an empty text, and 300 is
            // held at 255, giving five.
            return PropertyValue(WString(static_cast<std::size_t>(std::min(fieldRanking_, 255) / 51), u'*'));
        // The play count is passed as a number, not as a text.
        case kPropertyPlayCount: return PropertyValue(static_cast<int>(fieldPlayCount_));
        case kPropertyEmpty1:
        case kPropertyEmpty2: return PropertyValue(WString());
        case kPropertyLastPlayed:
            formatPackedDate(fieldLastPlayed_, text);
            return PropertyValue(text);
        case kPropertyImportDate:
            formatPackedDate(fieldImportDate_, text);
            return PropertyValue(text);
        default: return PropertyValue(WString(u"unknown property"));
    }
}

void ContentEntryTrack::updateAnalysisText() {
    // Without an audio id no side file can be looked up, so the text is just "No".
    if (!hasAudioId()) {
        analysisText_ = u"No";
        return;
    }
    // Each side file is looked for once (kStatusStripesLooked and
    // kStatusTransientsLooked record the look) unless a check forces it.
    std::uint32_t status = fieldStatus_;
    if ((status & kStatusStripesLooked) == 0) {
        status = AnalysisFileStore::hasStripes(getAudioId()) ? (status | kStatusHasStripes) : (status & ~kStatusHasStripes);
        status |= kStatusStripesLooked;
        setStatus(status);
    }
    if ((status & kStatusTransientsLooked) == 0) {
        status = AnalysisFileStore::hasTransients(getAudioId()) ? (status | kStatusHasTransients)
                                                                 : (status & ~kStatusHasTransients);
        status |= kStatusTransientsLooked;
        setStatus(status);
    }

    // Example: when both files are found and the perceived gain is 1.5, the text is "Stripe,
    // Transients, Gain (+1.5 dB)". The gain part is always present.
    WString text;
    if ((fieldStatus_ & kStatusHasStripes) != 0) text += u"Stripe, ";
    if ((fieldStatus_ & kStatusHasTransients) != 0) text += u"Transients, ";
    text += u"Gain (" + formatFixed(fieldPerceivedDb_, 4, 1, true) + u" dB)";
    analysisText_ = text;
}

bool ContentEntryTrack::checkStripesFile(bool force) {
    // The cached answer is returned unless the file was never looked for or force is set.
    if ((fieldStatus_ & kStatusStripesLooked) != 0 && !force) return (fieldStatus_ & kStatusHasStripes) != 0;
    // The has-bit is cleared first, so a file removed since the last look clears it. Without an
    // audio id the bit stays cleared, but the look is still recorded.
    std::uint32_t status = fieldStatus_ & ~kStatusHasStripes;
    if (hasAudioId() && AnalysisFileStore::hasStripes(getAudioId())) status |= kStatusHasStripes;
    setStatus(status | kStatusStripesLooked);
    // updateAnalysisText does not look again here, because the looked bit is now set; it only
    // rebuilds the text.
    updateAnalysisText();
    return (fieldStatus_ & kStatusHasStripes) != 0;
}

bool ContentEntryTrack::checkTransientsFile(bool force) {
    // Works the same way as checkStripesFile, for the transients bits.
    if ((fieldStatus_ & kStatusTransientsLooked) != 0 && !force) return (fieldStatus_ & kStatusHasTransients) != 0;
    std::uint32_t status = fieldStatus_ & ~kStatusHasTransients;
    if (hasAudioId() && AnalysisFileStore::hasTransients(getAudioId())) status |= kStatusHasTransients;
    setStatus(status | kStatusTransientsLooked);
    updateAnalysisText();
    return (fieldStatus_ & kStatusHasTransients) != 0;
}

}  // namespace HV::DB
