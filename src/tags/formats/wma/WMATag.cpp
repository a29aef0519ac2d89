#include "tags/ContainerCoding.h"
#include "tags/formats/wma/WMATag.h"
#include "tags/formats/wma/AsfLayoutCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "coverart/CoverArtManager.h"
#include "krn/NumberText.h"
#include "platform/asf/AsfHeaderEditor.h"
#include "platform/asf/AsfHeaderLayout.h"
#include "solm/MetadataContainer.h"
#include "tags/filetag/TagFileAccess.h"
#include "tags/filetag/TagReadMerge.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/RewritePlan.h"
#include "tags/rewrite/TagRewrite.h"
#include "tags/TagTrace.h"

namespace HV::DB {

using HV::KRN::WString;
using HV::PAL::AsfAttribute;
using HV::PAL::AsfHeaderEditor;
using HV::PAL::EAsfType;

namespace {

using HV::PAL::AsfHeaderLayout;
using HV::PAL::EAsfHeaderState;

constexpr std::size_t kAudioIdBytes = 256;
constexpr char kNotWma[] = "not a WMA file: no ASF header that reads";

// Every value a read takes (an attribute, a picture, the container) lies
// within the header, so none is larger than a tag value may be.
static_assert(HV::PAL::kMaxAsfHeaderBytes <= kMaxTagValueBytes);

std::uint64_t littleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The header object from the start of the file, as much of it as the file
// holds, and its layout; false, with why, when it is no ASF header or
// beyond a bound. Nothing but the header is read into memory.
bool loadHeader(ByteSource& source, std::vector<std::uint8_t>& bytes, AsfHeaderLayout& layout, std::string& why) {
    std::uint8_t fields[HV::PAL::kAsfHeaderFieldBytes];
    layout = source.readAt(0, fields, sizeof fields) ? HV::PAL::walkAsfHeader(fields, sizeof fields, source.size())
                                                    : AsfHeaderLayout();
    if (layout.state == EAsfHeaderState::kNone || layout.state == EAsfHeaderState::kRefused) {
        why = layout.state == EAsfHeaderState::kNone ? kNotWma : layout.why;
        return false;
    }
    bytes.resize(std::min(layout.size, source.size()));
    if (!source.readAt(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        why = "the file cannot be read";
        return false;
    }
    layout = HV::PAL::walkAsfHeader(bytes.data(), bytes.size(), source.size());
    if (layout.state == EAsfHeaderState::kRefused) {
        why = layout.why;
        return false;
    }
    return true;
}

// A text value's number as "%u" reads it: 0 when there is none.
std::uint32_t numberIn(const std::u16string& text) {
    const HV::KRN::DecimalText d =
        HV::KRN::readDecimal(text, HV::KRN::EDecimalSign::kNone, HV::KRN::ELeadingSpace::kSkipped);
    return d.hasDigits ? static_cast<std::uint32_t>(d.value) : 0;
}

// What a read takes from the number attributes' texts: 0 when nothing.
float bpmIn(const std::u16string& text) {
    double bpm = numberIn(text);
    while (bpm > 200.0) bpm *= 0.1;
    return static_cast<float>(bpm);
}
std::int32_t yearIn(const std::u16string& text) {
    const std::uint32_t year = numberIn(text);
    return year >= 1 && year <= 3000 ? static_cast<std::int32_t>(year) : 0;
}
std::int32_t trackNumberIn(const std::u16string& text) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(numberIn(text), INT32_MAX));
}

bool getText(const AsfHeaderEditor& editor, const char16_t* name, std::u16string& text) {
    AsfAttribute a;
    if (!editor.get(name, a) || a.type != EAsfType::kString) return false;
    text = a.text();
    return true;
}

struct TextField {
    const char16_t* name;
    const WString& (ContentEntryTrack::*get)() const;
    bool (ContentEntryTrack::*set)(const WString&);
};
// The text attributes, in the order a read takes them.
const TextField kReadTexts[] = {
    {u"WM/AlbumTitle", &ContentEntryTrack::getAlbum, &ContentEntryTrack::setAlbum},
    {u"Author", &ContentEntryTrack::getArtist, &ContentEntryTrack::setArtist},
    {u"Description", &ContentEntryTrack::getComment, &ContentEntryTrack::setComment},
    {u"WM/Genre", &ContentEntryTrack::getGenre, &ContentEntryTrack::setGenre},
    {u"WM/Producer", &ContentEntryTrack::getProducer, &ContentEntryTrack::setProducer},
    {u"Title", &ContentEntryTrack::getTitle, &ContentEntryTrack::setTitle},
    {u"WM/Publisher", &ContentEntryTrack::getLabel, &ContentEntryTrack::setLabel},
    {u"WM/InitialKey", &ContentEntryTrack::getKey, &ContentEntryTrack::setKey},
};

bool readWma(AsfHeaderEditor& editor, const ContentEntryTrackRef& trackRef, const TagReadRequest& request) {
    ContentEntryTrack& track = *trackRef;
    TagReadMerge merge(WMATag::kFormatName, trackRef, request);
    if (!merge.begin()) return false;
    AsfAttribute a;
    AudioId audioId{};
    const bool hasAudioId = editor.get(u"SolvaneID", a) && a.type == EAsfType::kBinary;
    if (hasAudioId) std::copy_n(a.value.begin(), std::min(a.value.size(), kAudioIdBytes), audioId.begin());
    if (request.scope == ETagReadScope::kAllFields) {
        if (editor.get(u"SolvaneBinaryContainer", a) && a.type == EAsfType::kBinary && !a.value.empty())
            merge.container(a.value.data(), static_cast<std::uint32_t>(a.value.size()));
        if (editor.get(u"Duration", a) && a.type == EAsfType::kQword)
            track.setPlaytime(static_cast<std::int32_t>(std::min<std::uint64_t>(a.number() / 10000000u, INT32_MAX)));
        if (editor.get(u"Bitrate", a) && a.type == EAsfType::kDword)
            track.setBitrate(static_cast<std::int32_t>(std::min<std::uint64_t>(a.number(), INT32_MAX)));
        std::u16string text;
        for (const TextField& f : kReadTexts) {
            if (getText(editor, f.name, text)) (track.*f.set)(text);
        }
        if (getText(editor, u"WM/Year", text) && yearIn(text) != 0) merge.tagYear(yearIn(text));
        if (getText(editor, u"WM/BeatsPerMinute", text) && bpmIn(text) != 0.0f) {
            track.setBpm(bpmIn(text));
            track.setBpmQuality(1.0f);
        }
        if (getText(editor, u"WM/TrackNumber", text) && trackNumberIn(text) != 0)
            track.setTrackNumber(trackNumberIn(text));
        if (editor.get(u"WM/SharedUserRating", a) && a.type == EAsfType::kDword && a.number() <= 255)
            track.setRanking(static_cast<std::int32_t>(a.number()));
        if (request.coverArt && !merge.hasCover() && editor.get(u"WM/Picture", a)) {
            WString id;
            if (request.coverArt->storePicture(id, a.value.data(), a.value.size())) track.setCoverArtId(id);
        }
    }
    if (!merge.finish(SeratoMarkerSet())) return false;
    if (hasAudioId) track.setAudioId(audioId);
    return true;
}

// Where the top-level objects of an ASF file lie: the header object first,
// then the others, each a GUID and a 64-bit little-endian size.
struct AsfObject {
    std::uint64_t offset, size;
};

// Most top-level objects listed; real files hold a handful.
constexpr std::size_t kMaxFileObjects = std::size_t{1} << 16;

bool asfObjects(ByteSource& source, std::vector<AsfObject>& out, std::uint64_t& tail) {
    out.clear();
    std::uint64_t at = 0;
    while (source.size() - at >= HV::PAL::kAsfObjectHeaderBytes) {
        std::uint8_t head[HV::PAL::kAsfObjectHeaderBytes];
        if (!source.readAt(at, head, sizeof head)) return false;
        const std::uint64_t size = littleEndian(head + 16, 8);
        if (size < HV::PAL::kAsfObjectHeaderBytes || size > source.size() - at) break;
        if (out.empty() && std::memcmp(head, HV::PAL::kAsfHeaderGuid.data(), HV::PAL::kAsfHeaderGuid.size()) != 0)
            return false;
        if (out.size() == kMaxFileObjects) return false;
        out.push_back({at, size});
        at += size;
    }
    tail = at;
    return !out.empty();
}

class WmaRewrite final : public TagRewriteSteps {
public:
    WmaRewrite(const ContentEntryTrackRef& track, const TagWriteRequest& request) : track_(track), request_(request) {}

    bool plan(RewritePlan& plan, std::string& why) override {
        FileRangeReader& source = plan.source();
        std::vector<std::uint8_t> bytes;
        AsfHeaderLayout layout;
        if (!loadHeader(source, bytes, layout, why)) return false;
        // The editor saves over as many bytes as the header states and keeps
        // every object it counts, as it reads them: a header that does not
        // hold what it says is not edited.
        if (layout.state != EAsfHeaderState::kSound) {
            why = layout.why;
            return false;
        }
        AsfHeaderEditor editor;
        if (!editor.open(bytes)) {
            why = kNotWma;
            return false;
        }
        if (!edit(editor, why)) return false;
        if (!changed_) {
            plan.keep(0, source.size());
            return true;
        }
        if (!editor.save(newFile_, why)) return false;
        // Only the header may differ: the rest of what the editor was given
        // comes back as it was, and the rest of the file is kept from it.
        std::uint64_t oldHeader = 0, newHeader = 0;
        if (!savedChangesOnlyHeader(bytes, newFile_, oldHeader, newHeader, why)) return false;
        plan.put(newFile_.data(), newHeader);
        plan.keep(oldHeader, source.size() - oldHeader);
        return true;
    }

    const LayoutCheck& layoutCheck() const override { return check_; }

    // The new header carries the container as written, or none.
    bool readBack(RewritePlan&, std::string& why) override {
        AsfHeaderEditor editor;
        AsfAttribute a;
        const bool opened = editor.open(newFile_);
        const bool any = opened && editor.get(u"SolvaneBinaryContainer", a);
        const bool asWritten = opened && (container_.empty() ? !any : any && a.value == container_);
        if (!asWritten) why = "the new header does not carry the container as written";
        return asWritten;
    }

private:
    // The attributes as the track gives them; false, with why, when one
    // that must be set cannot be.
    bool edit(AsfHeaderEditor& editor, std::string& why) {
        const ContentEntryTrack& t = *track_;
        bool ok = true;
        const bool withContainer = request_.mode != kTagWriteFields;
        if (withContainer && t.hasAudioId()) {
            const AudioId& id = t.getAudioId();
            ok = set(editor, u"SolvaneID", AsfAttribute::binary(std::vector<std::uint8_t>(id.begin(), id.end()))) && ok;
        } else if (!withContainer) {
            remove(editor, u"SolvaneID");
        }
        if (request_.fields == ETagFieldWrite::kContainerOnly) return finish(ok, why);
        if (withContainer) {
            const MetadataCoding coding = writeCoding(request_);
            if (!containerBytes(track_, coding, container_) || container_.empty()) {
                why = "the container could not be built";
                return false;
            }
            ok = set(editor, u"SolvaneBinaryContainer", AsfAttribute::binary(container_)) && ok;
        } else {
            remove(editor, u"SolvaneBinaryContainer");
        }
        const auto text = [&](const char16_t* name, const WString& value) {
            if (value.empty()) {
                remove(editor, name);
                return;
            }
            ok = set(editor, name, AsfAttribute::text(value)) && ok;
        };
        const auto decimal = [](std::int64_t v) {
            const std::string s = std::to_string(v);
            return WString(s.begin(), s.end());
        };
        std::int32_t year = 0, month = 0, day = 0;
        t.getReleaseDate(year, month, day);
        text(u"WM/AlbumTitle", t.getAlbum());
        text(u"Author", t.getArtist());
        text(u"Description", t.getComment());
        text(u"WM/Genre", t.getGenre());
        text(u"WM/Producer", t.getProducer());
        text(u"Title", t.getTitle());
        // A number stays as the file spells it while a read of it gives the
        // track's value ("1265" is a BPM of 126.5, "2009-03-07" the year
        // 2009); otherwise it is written as the track gives it, or removed.
        const auto number = [&](const char16_t* name, const WString& wanted, auto readsAsTrack) {
            std::u16string now;
            if (!wanted.empty() && getText(editor, name, now) && readsAsTrack(now)) return;
            text(name, wanted);
        };
        number(u"WM/BeatsPerMinute",
               t.getBpm() > 0.0f ? decimal(static_cast<std::int64_t>(std::nearbyint(t.getBpm()))) : WString(),
               [&](const std::u16string& now) { return bpmIn(now) == t.getBpm(); });
        text(u"WM/Publisher", t.getLabel());
        text(u"WM/InitialKey", t.getKey());
        number(u"WM/Year", t.getReleaseDatePacked() > 0 ? decimal(year) : WString(),
               [&](const std::u16string& now) { return yearIn(now) != 0 && yearIn(now) == year; });
        number(u"WM/TrackNumber", t.getTrackNumber() > 0 ? decimal(t.getTrackNumber()) : WString(),
               [&](const std::u16string& now) { return trackNumberIn(now) == t.getTrackNumber(); });
        if (t.getRanking() >= 0)
            ok = set(editor, u"WM/SharedUserRating", AsfAttribute::dword(static_cast<std::uint32_t>(t.getRanking()))) && ok;
        return finish(ok, why);
    }

    static bool finish(bool ok, std::string& why) {
        if (!ok) why = "an attribute could not be set";
        return ok;
    }

    // The first attribute of the name modified, or one added, unless it
    // already holds the value.
    bool set(AsfHeaderEditor& editor, const char16_t* name, const AsfAttribute& value) {
        AsfAttribute now;
        if (editor.get(name, now) && now == value) return true;
        changed_ = true;
        return editor.count(name) > 0 ? editor.modify(name, 0, value) : editor.add(name, value);
    }

    void remove(AsfHeaderEditor& editor, const char16_t* name) {
        for (std::size_t i = editor.count(name); i > 0; --i) {
            if (editor.remove(name, i - 1)) changed_ = true;
        }
    }

    const ContentEntryTrackRef& track_;
    const TagWriteRequest& request_;
    AsfLayoutCheck check_;
    std::vector<std::uint8_t> container_;
    std::vector<std::uint8_t> newFile_;
    bool changed_ = false;
};

}  // namespace

bool AsfLayoutCheck::holds(FileRangeReader& before, RewritePlan& after, std::string& why) const {
    std::vector<AsfObject> a, b;
    std::uint64_t tailA = 0, tailB = 0;
    if (!asfObjects(before, a, tailA) || !asfObjects(after, b, tailB)) {
        why = "no ASF header object first";
        return false;
    }
    // The header: both sound, and every object of it that an edit of the
    // attributes leaves the same, in the same order, byte for byte.
    std::vector<std::uint8_t> headerA, headerB;
    AsfHeaderLayout layoutA, layoutB;
    if (!loadHeader(before, headerA, layoutA, why)) return false;
    if (layoutA.state != EAsfHeaderState::kSound) {
        why = layoutA.why;
        return false;
    }
    if (!loadHeader(after, headerB, layoutB, why) || layoutB.state != EAsfHeaderState::kSound) {
        why = "the new header: " + (layoutB.why.empty() ? why : layoutB.why);
        return false;
    }
    if (layoutA.reserved != layoutB.reserved) {
        why = "the reserved bytes of the ASF header would change";
        return false;
    }
    why = "an object of the ASF header that the write does not edit would change";
    if (layoutA.unedited.size() != layoutB.unedited.size()) return false;
    for (std::size_t i = 0; i < layoutA.unedited.size(); ++i) {
        const HV::PAL::AsfRange& x = layoutA.unedited[i];
        const HV::PAL::AsfRange& y = layoutB.unedited[i];
        if (x.size != y.size || std::memcmp(headerA.data() + x.offset, headerB.data() + y.offset, x.size) != 0)
            return false;
    }
    why = "an object behind the ASF header would change";
    if (a.size() != b.size()) return false;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i].size != b[i].size || !sameBytes(before, a[i].offset, after, b[i].offset, a[i].size)) return false;
    }
    if (!sameTail(before, tailA, after, tailB)) {
        return false;
    }
    why.clear();
    return true;
}

bool savedChangesOnlyHeader(const std::vector<std::uint8_t>& given, const std::vector<std::uint8_t>& saved,
                            std::uint64_t& givenHeader, std::uint64_t& savedHeader, std::string& why) {
    MemoryByteSource was(given.data(), given.size()), now(saved.data(), saved.size());
    std::vector<AsfObject> a, b;
    std::uint64_t tailA = 0, tailB = 0;
    if (!asfObjects(was, a, tailA) || !asfObjects(now, b, tailB)) {
        why = kNotWma;
        return false;
    }
    givenHeader = a.front().size;
    savedHeader = b.front().size;
    if (saved.size() - savedHeader != given.size() - givenHeader ||
        !std::equal(saved.begin() + static_cast<long>(savedHeader), saved.end(),
                    given.begin() + static_cast<long>(givenHeader))) {
        why = "the new file would change more than the ASF header";
        return false;
    }
    return true;
}

bool readWmaTags(ByteSource& file, const ContentEntryTrackRef& track, const TagReadRequest& request,
                 std::string* why) {
    std::string reason;
    std::vector<std::uint8_t> bytes;
    AsfHeaderLayout layout;
    if (!loadHeader(file, bytes, layout, reason)) {
        if (why) *why = reason;
        return false;
    }
    // A header that does not hold what it says is read by what is sound in
    // it: its whole objects that hold what they say.
    if (layout.state != EAsfHeaderState::kSound) bytes = HV::PAL::soundAsfHeader(bytes.data(), layout);
    AsfHeaderEditor editor;
    if (!editor.open(std::move(bytes))) {
        if (why) *why = kNotWma;
        return false;
    }
    return readWma(editor, track, request);
}

ETagResult WMATag::read(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    return readTagFile(kFormatName, track, [&](FileRangeReader& file, std::string& why) {
        return readWmaTags(file, track, request, &why);
    });
}

ETagResult WMATag::write(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    WmaRewrite steps(track, request);
    return writeTagFile(kFormatName, track, steps);
}

}  // namespace HV::DB
