#include "tags/ContainerCoding.h"
#include "tags/formats/mp4/MP4QtTag.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coverart/CoverArtManager.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "solm/MetadataContainer.h"
#include "tags/formats/mp4/Mp4Atoms.h"
#include "tags/formats/mp4/Mp4Items.h"
#include "tags/formats/mp4/Mp4SeratoMarkers.h"
#include "tags/filetag/TagFileAccess.h"
#include "tags/filetag/TagReadMerge.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/TagRewrite.h"
#include "tags/TagTrace.h"

namespace HV::DB {

using HV::KRN::WString;
using namespace mp4;

namespace {

// Most bytes of 'moov' atoms a write rebuilds in memory, all of a file's
// together; a file with more is not written.
constexpr std::uint32_t kMaxMoovBytes = 64u << 20;
// Serato's marker object is a few hundred bytes: a header and an entry per
// slot. What a 'mark' atom holds beyond that is never read, so no more of it
// is taken into memory.
constexpr std::uint32_t kMaxMarkerBytes = 4096;

constexpr char kNotMp4[] = "not an MP4 file: it does not start with an 'ftyp' atom";

bool startsWithFtyp(ByteSource& source) {
    std::uint32_t type = 0;
    return readU32(source, 4, type) && type == kFtyp;
}

// One read of a file's tags into a track.
class Mp4Read {
public:
    Mp4Read(ByteSource& source, const ContentEntryTrackRef& track, const TagReadRequest& request)
        : source_(source), track_(*track), request_(request), merge_(MP4QtTag::kFormatName, track, request) {}

    // False, with why, when the file is no MP4 file, its top level does not
    // read whole or the track cannot take the read.
    bool run(std::string& why) {
        if (!startsWithFtyp(source_)) {
            why = kNotMp4;
            return false;
        }
        if (!merge_.begin()) {
            why = "no memory for the copy of the track the read starts from";
            return false;
        }
        SeratoMarkerSet markers;
        const bool whole = readLevel(source_, 0, source_.size(), [&](const Atom& atom) {
            if (atom.type == kMoov) {
                moov(atom);
            } else if (atom.type == kFreeform) {
                children(atom, kData, [&](const Atom& data) {
                    children(data, kMark, [&](const Atom& mark) { readMarkers(mark, markers); });
                });
            }
        });
        if (!whole) {
            why = "an atom runs past the end of the file";
            return false;
        }
        tagDate();
        keyedTexts();
        if (!merge_.finish(markers)) {
            why = "the values read could not be merged into the track";
            return false;
        }
        return true;
    }

private:
    // Hands the children of parent of the type to visit.
    template <class Visit>
    void children(const Atom& parent, std::uint32_t type, Visit visit, std::uint32_t skip = 0) {
        if (parent.payloadSize() < skip) return;
        readLevel(source_, parent.payload() + skip, parent.payloadSize() - skip, [&](const Atom& child) {
            if (child.type == type) visit(child);
        });
    }

    // The item lists of 'udta'/'meta', and the key-indexed lists of 'meta'
    // atoms in 'udta' (as ffmpeg writes them) and in 'moov' (as QuickTime
    // does).
    void moov(const Atom& moov) {
        readLevel(source_, moov.payload(), moov.payloadSize(), [&](const Atom& child) {
            if (child.type == kUdta) {
                children(child, kMeta, [&](const Atom& meta) { this->meta(meta); });
            } else if (child.type == kMeta && metaHandler(source_, child) == kKeyedListHandler) {
                readKeyedItems(source_, child, keyed_);
            }
        });
    }

    void meta(const Atom& meta) {
        if (isItemListMeta(source_, meta)) {
            children(meta, kIlst, [&](const Atom& ilst) { items(ilst); }, kFullAtomBytes);
        } else if (metaHandler(source_, meta) == kKeyedListHandler) {
            readKeyedItems(source_, meta, keyed_);
        }
    }

    void items(const Atom& ilst) {
        readLevel(source_, ilst.payload(), ilst.payloadSize(), [&](const Atom& item) {
            if (item.type == kCovr) {
                cover(item);
            } else if (item.type == kContainerAtom) {
                if (request_.scope == ETagReadScope::kAllFields)
                    children(item, kContainerData, [&](const Atom& hvcb) { container(hvcb); });
            } else {
                const EItemField field = itemField(source_, item);
                WString text;
                if (field == EItemField::kReleaseDate) {
                    if (readItemText(source_, item.payload(), item.payloadSize(), text)) date_ = dateOf(text);
                } else if (field != EItemField::kNone && readItem(source_, item, field, track_)) {
                    given(field);
                }
            }
        });
    }

    // Notes the title, artist and album that an item gave.
    void given(EItemField field) {
        const WString* text = field == EItemField::kTitle    ? &track_.getTitle()
                              : field == EItemField::kArtist ? &track_.getArtist()
                              : field == EItemField::kAlbum  ? &track_.getAlbum()
                                                             : nullptr;
        if (text && !text->empty()) given_[static_cast<std::size_t>(field)] = true;
    }

    // The date of the last '©day' item: a whole one is the tag's date; a
    // year alone leaves a full date of the container (or of the track) with
    // the same year as it is.
    void tagDate() {
        if (!date_) return;
        if (date_->whole) {
            track_.setReleaseDate(date_->year, date_->month, date_->day);
        } else if (packDate(date_->year, 1, 1) != 0) {
            merge_.tagYear(date_->year);
        }
    }

    // The title, artist and album of a key-indexed list where no item of
    // the iTunes-style list gave them.
    void keyedTexts() {
        const auto wanted = [&](EItemField field, const WString& text) {
            return !text.empty() && !given_[static_cast<std::size_t>(field)];
        };
        if (wanted(EItemField::kTitle, keyed_.title)) track_.setTitle(keyed_.title);
        if (wanted(EItemField::kArtist, keyed_.artist)) track_.setArtist(keyed_.artist);
        if (wanted(EItemField::kAlbum, keyed_.album)) track_.setAlbum(keyed_.album);
    }

    // The first sub-atom of a 'covr' item, when it is a 'data' one, is the
    // picture; taken when the container gave no cover.
    void cover(const Atom& item) {
        if (!request_.coverArt || merge_.hasCover()) return;
        Atom data;
        bool first = true;
        readLevel(source_, item.payload(), item.payloadSize(), [&](const Atom& sub) {
            if (first) data = sub;
            first = false;
        });
        if (first || data.type != kData || data.size < kHeaderBytes + 8) return;
        std::vector<std::uint8_t> picture;
        if (!readTagValue(source_, data.payload() + 8, data.payloadSize() - 8, picture)) return;
        WString id;
        if (request_.coverArt->storePicture(id, picture.data(), picture.size())) {
            track_.setCoverArtId(id);
        } else {
            traceTagGiveUp(MP4QtTag::kFormatName, "read", track_.getFileName().path(),
                           "the cover-art store refused the covr picture");
        }
    }

    // The container: the last 'data' sub-atom of the atom.
    void container(const Atom& hvcb) {
        Atom data;
        bool any = false;
        const bool whole = readLevel(source_, hvcb.payload(), hvcb.payloadSize(), [&](const Atom& sub) {
            if (sub.type == kData) {
                data = sub;
                any = true;
            }
        });
        std::vector<std::uint8_t> bytes;
        if (!whole || !any || !readTagValue(source_, data.payload(), data.payloadSize(), bytes)) {
            merge_.noContainer();
            return;
        }
        merge_.container(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }

    void readMarkers(const Atom& mark, SeratoMarkerSet& markers) {
        std::vector<std::uint8_t> bytes;
        if (!readTagValue(source_, mark.payload(), std::min(mark.payloadSize(), kMaxMarkerBytes), bytes)) return;
        HV::KRN::MemoryStream stream;
        if (stream.memoryStorage().openBuffer(HV::KRN::kStorageModeRead, bytes.data(),
                                              static_cast<std::uint32_t>(bytes.size()))) {
            readSeratoMarkersMp4(markers, stream, static_cast<std::uint32_t>(bytes.size()));
        }
    }

    ByteSource& source_;
    ContentEntryTrack& track_;
    const TagReadRequest& request_;
    TagReadMerge merge_;
    std::optional<ItemDate> date_;  // of the last '©day' item that decodes
    KeyedTexts keyed_;
    std::array<bool, kItemFieldCount> given_{};  // fields an item gave a text
};

// --- writing ------------------------------------------------------------------

// Where the media data of a top-level 'mdat' lies before and after a write.
struct MediaMove {
    std::uint64_t from = 0;  // its payload in the file
    std::uint64_t end = 0;   // the end of the atom in the file
    std::uint64_t to = 0;    // its payload in the new file
};

// The new place of the chunk at offset: moved with the 'mdat' it lies in;
// false when it lies in none.
bool movedOffset(const std::vector<MediaMove>& moves, std::uint64_t offset, std::uint64_t& moved) {
    for (const MediaMove& m : moves) {
        if (offset >= m.from && offset <= m.end) {
            moved = offset - m.from + m.to;
            return true;
        }
    }
    return false;
}

bool isContainerOn(std::uint32_t parent, std::uint32_t type) {
    switch (parent) {
        case kMoov: return type == kTrak || type == kUdta;
        case kTrak: return type == kMdia;
        case kMdia: return type == kMinf;
        case kMinf: return type == kStbl;
        case kUdta: return type == kMeta;
        case kMeta: return type == kIlst;
        default: return false;
    }
}

// The next atom on the way from 'moov' to the tag; 0 past the 'meta'.
std::uint32_t tagPathChild(std::uint32_t parent) {
    switch (parent) {
        case kMoov: return kUdta;
        case kUdta: return kMeta;
        case kMeta: return kIlst;
        default: return 0;
    }
}

// Whether the child of a parent of the type is walked by a write: a 'meta'
// only when it is an iTunes-style item list; any other is another program's
// and stays as it is.
bool isTagContainer(ByteSource& source, std::uint32_t parent, const Atom& child) {
    return isContainerOn(parent, child.type) && (child.type != kMeta || isItemListMeta(source, child));
}

// Whether one of the children is the next atom on the way to the tag.
bool hasTagPath(ByteSource& source, std::uint32_t next, const std::vector<Atom>& children) {
    return std::any_of(children.begin(), children.end(), [&](const Atom& c) {
        return c.type == next && (next != kMeta || isItemListMeta(source, c));
    });
}

// Where a write puts the next atom on the way to the tag when the file has
// none: in front of the first atom of its type (a 'meta' of another
// handler, which a reader that takes the first 'meta' would read instead),
// else at the end.
std::size_t newTagPathAt(std::uint32_t next, const std::vector<Atom>& children) {
    return static_cast<std::size_t>(
        std::find_if(children.begin(), children.end(), [&](const Atom& c) { return c.type == next; }) -
        children.begin());
}

bool isChunkOffsets(std::uint32_t parent, std::uint32_t type) {
    return parent == kStbl && (type == kStco || type == kCo64);
}

std::uint32_t offsetBytes(std::uint32_t type) { return type == kCo64 ? 8 : 4; }

// The offsets of a chunk-offset table's payload: entries of the table's
// width after a version word and a count, as many as the payload holds.
std::uint32_t tableEntries(ByteSource& source, const Atom& table) {
    std::uint32_t count = 0;
    if (table.payloadSize() < 8 || !readU32(source, table.payload() + 4, count)) return 0;
    return std::min(count, (table.payloadSize() - 8) / offsetBytes(table.type));
}

// The atoms of a level but its 'free' ones.
void dropFree(std::vector<Atom>& atoms) {
    atoms.erase(std::remove_if(atoms.begin(), atoms.end(), [](const Atom& a) { return a.type == kFree; }),
                atoms.end());
}

// What a write says of a top level it cannot list.
constexpr LevelFaults kTopLevelFaults{"the file cannot be read",
                                      "an atom with a 64-bit or a to-the-end size lies at the top level",
                                      "an atom runs past the end of the file"};

// The top-level atoms of a file, 'free' atoms left out, and where the bytes
// after the last atom begin; false, with why, when an atom cannot be walked.
bool topLevel(ByteSource& source, std::vector<Atom>& atoms, std::uint64_t& tail, std::string& why) {
    if (!listLevel(source, 0, source.size(), atoms, why, &tail, kTopLevelFaults)) return false;
    dropFree(atoms);
    return true;
}

// The chunk offset of a table's width at offset.
bool readChunkOffset(ByteSource& source, std::uint64_t offset, std::uint32_t width, std::uint64_t& value) {
    if (width == 8) return readU64(source, offset, value);
    std::uint32_t v = 0;
    if (!readU32(source, offset, v)) return false;
    value = v;
    return true;
}

// The 'mdat' moves between two files' top levels, paired in order.
std::vector<MediaMove> mediaMoves(const std::vector<Atom>& before, const std::vector<Atom>& after) {
    std::vector<MediaMove> moves;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i].type == kMdat && after[i].type == kMdat)
            moves.push_back({before[i].payload(), before[i].end(), after[i].payload()});
    }
    return moves;
}

// The check a planned MP4 file must pass against the file: the same
// top-level atoms in the same order ('free' aside), each but 'moov' byte for
// byte; in the 'moov' the same atoms, each byte for byte but the 'ilst'
// items this program manages and its container, 'free' atoms and the
// chunk-offset tables, whose every offset must point at the same media
// bytes; every item of another program still there, in order, byte for byte.
class Mp4LayoutCheck final : public LayoutCheck {
public:
    bool holds(FileRangeReader& before, RewritePlan& after, std::string& why) const override {
        const QuietAtomTrace quiet;
        std::vector<Atom> a, b;
        std::uint64_t tailA = 0, tailB = 0;
        if (!topLevel(before, a, tailA, why) || !topLevel(after, b, tailB, why)) return false;
        why = "a top-level atom other than 'moov' or 'free' would change";
        if (a.size() != b.size()) return false;
        const std::vector<MediaMove> moves = mediaMoves(a, b);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].type != b[i].type) return false;
            if (a[i].type == kMoov) {
                if (!sameLevel(before, a[i], after, b[i], moves, why)) return false;
                continue;
            }
            if (a[i].size != b[i].size || !sameBytes(before, a[i].offset, after, b[i].offset, a[i].size))
                return false;
        }
        if (!sameTail(before, tailA, after, tailB)) {
            why = "the bytes after the last atom would change";
            return false;
        }
        why.clear();
        return true;
    }

private:
    // The children of two containers of the type, 'free' left out.
    static bool kids(ByteSource& source, const Atom& parent, std::vector<Atom>& out, std::string& why) {
        const std::uint32_t skip = parent.type == kMeta ? kFullAtomBytes : 0;
        if (parent.payloadSize() < skip || !listLevel(source, parent.payload() + skip, parent.payloadSize() - skip,
                                                      out, why)) {
            return false;
        }
        dropFree(out);
        return true;
    }

    static bool sameLevel(FileRangeReader& before, const Atom& pa, RewritePlan& after, const Atom& pb,
                          const std::vector<MediaMove>& moves, std::string& why) {
        std::vector<Atom> a, b;
        if (!kids(before, pa, a, why) || !kids(after, pb, b, why)) return false;
        if (pa.type == kIlst) return sameForeignItems(before, a, after, b, why);
        why = "an atom in 'moov' other than the tag's would change";
        if (pa.type == kMeta && !sameBytes(before, pa.payload(), after, pb.payload(), kFullAtomBytes)) return false;
        // The way to the tag, made where the file had none, is new.
        const std::uint32_t next = tagPathChild(pa.type);
        if (next != 0 && b.size() == a.size() + 1 && !hasTagPath(before, next, a)) {
            const std::size_t made = newTagPathAt(next, a);
            if (b[made].type == next && (next != kMeta || isItemListMeta(after, b[made])))
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(made));
        }
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].type != b[i].type) return false;
            const bool walked = isTagContainer(before, pa.type, a[i]);
            if (walked != isTagContainer(after, pb.type, b[i])) return false;
            if (walked) {
                if (!sameLevel(before, a[i], after, b[i], moves, why)) return false;
            } else if (isChunkOffsets(pa.type, a[i].type)) {
                if (!sameChunks(before, a[i], after, b[i], moves, why)) return false;
            } else if (a[i].size != b[i].size || !sameBytes(before, a[i].offset, after, b[i].offset, a[i].size)) {
                return false;
            }
        }
        return true;
    }

    // Every chunk offset points at the bytes it pointed at; every other byte
    // of the table is the same.
    static bool sameChunks(FileRangeReader& before, const Atom& a, RewritePlan& after, const Atom& b,
                           const std::vector<MediaMove>& moves, std::string& why) {
        // A table without its version and count gives no entries to prove:
        // the file is not written.
        if (a.payloadSize() < 8) {
            why = "a chunk-offset table ends before its count of entries";
            return false;
        }
        const std::uint32_t entries = tableEntries(before, a);
        const std::uint32_t width = offsetBytes(a.type);
        const std::uint64_t head = 8;
        const std::uint64_t entriesEnd = head + std::uint64_t{entries} * width;
        if (a.size != b.size || !sameBytes(before, a.payload(), after, b.payload(), head) ||
            !sameBytes(before, a.payload() + entriesEnd, after, b.payload() + entriesEnd,
                       a.payloadSize() - entriesEnd)) {
            why = "a chunk-offset table would change in more than its offsets";
            return false;
        }
        for (std::uint32_t i = 0; i < entries; ++i) {
            std::uint64_t was = 0, now = 0, expected = 0;
            const std::uint64_t at = head + std::uint64_t{i} * width;
            const bool ok = readChunkOffset(before, a.payload() + at, width, was) &&
                            readChunkOffset(after, b.payload() + at, width, now);
            if (!ok || !movedOffset(moves, was, expected) || now != expected) {
                why = "a chunk offset would no longer point at its media";
                return false;
            }
        }
        return true;
    }

    // The items of another program, and those the read cannot decode: in
    // the same order, byte for byte.
    static bool sameForeignItems(FileRangeReader& before, const std::vector<Atom>& a, RewritePlan& after,
                                 const std::vector<Atom>& b, std::string& why) {
        const auto foreign = [](ByteSource& source, const std::vector<Atom>& items) {
            std::vector<Atom> out;
            for (const Atom& item : items) {
                if (item.type == kContainerAtom) continue;
                const EItemField field = itemField(source, item);
                if (field == EItemField::kNone || !itemDecodes(source, item, field)) out.push_back(item);
            }
            return out;
        };
        const std::vector<Atom> fa = foreign(before, a), fb = foreign(after, b);
        why = "an item of another program would be lost or changed";
        if (fa.size() != fb.size()) return false;
        for (std::size_t i = 0; i < fa.size(); ++i) {
            if (fa[i].type != fb[i].type || fa[i].size != fb[i].size ||
                !sameBytes(before, fa[i].offset, after, fb[i].offset, fa[i].size)) {
                return false;
            }
        }
        return true;
    }
};

// The write's steps inside the shared rewrite.
class Mp4Rewrite final : public TagRewriteSteps {
public:
    Mp4Rewrite(const ContentEntryTrackRef& track, const TagWriteRequest& request)
        : track_(track), request_(request) {}

    bool plan(RewritePlan& plan, std::string& why) override {
        const QuietAtomTrace quiet;
        ByteSource& source = plan.source();
        if (!startsWithFtyp(source)) {
            why = kNotMp4;
            return false;
        }
        std::vector<Atom> top;
        std::uint64_t tail = 0;
        if (!topLevel(source, top, tail, why)) return false;
        if (std::none_of(top.begin(), top.end(), [](const Atom& a) { return a.type == kMoov; })) {
            why = "the file has no 'moov' atom, so its tag has no place";
            return false;
        }
        if (request_.mode != kTagWriteFields) {
            const MetadataCoding coding = writeCoding(request_);
            if (!containerBytes(track_, coding, container_)) {
                why = "the container could not be built";
                return false;
            }
        }

        // The new top level: each 'moov' rebuilt, every other atom kept.
        std::vector<Atom> placed;
        bool fragmented = false;
        std::uint64_t at = 0;
        for (const Atom& atom : top) {
            fragmented = fragmented || atom.type == kMoof;
            Atom now = atom;
            now.offset = at;
            if (atom.type == kMoov) {
                if (atom.size > kMaxMoovBytes - built_) {
                    why = "the 'moov' atom is too large to rebuild";
                    return false;
                }
                moovs_.emplace_back();
                if (!copyContainer(source, atom, moovs_.back(), why)) return false;
                now.size = static_cast<std::uint32_t>(moovs_.back().size());
                built_ += now.size;
            }
            placed.push_back(now);
            at += now.size;
        }
        const std::vector<MediaMove> moves = mediaMoves(top, placed);
        if (fragmented) {
            for (std::size_t i = 0; i < top.size(); ++i) {
                if (top[i].type != kMoov && top[i].offset != placed[i].offset) {
                    why = "a fragmented file whose media would move";
                    return false;
                }
            }
        }
        if (!moveChunkOffsets(moves, why)) return false;

        std::size_t moov = 0;
        for (std::size_t i = 0; i < top.size(); ++i) {
            if (top[i].type == kMoov) {
                plan.put(std::move(moovs_[moov]));
                ++moov;
            } else {
                plan.keep(top[i].offset, top[i].size);
            }
        }
        plan.keep(tail, source.size() - tail);
        return true;
    }

    const LayoutCheck& layoutCheck() const override { return check_; }

    // The planned file carries the container as written in each of its
    // 'ilst' atoms, or none when none was written.
    bool readBack(RewritePlan& plan, std::string& why) override {
        const QuietAtomTrace quiet;
        std::vector<Atom> top;
        std::uint64_t tail = 0;
        if (!topLevel(plan, top, tail, why)) return false;
        bool asWritten = true;
        int seen = 0;
        for (const Atom& atom : top) {
            if (atom.type == kMoov) asWritten = containersAsWritten(plan, atom, seen) && asWritten;
        }
        // The container is in each of the file's tags, and there is one.
        if (seen == 0) asWritten = false;
        if (!asWritten) why = "the planned file does not carry the container as written";
        return asWritten;
    }

private:
    struct Table {
        std::size_t moov;  // which rebuilt 'moov'
        std::size_t at;    // the table's payload in it
        std::uint32_t type;
        std::uint32_t entries;
    };

    // Whether every container atom below atom is as written; seen counts
    // them.
    bool containersAsWritten(ByteSource& plan, const Atom& atom, int& seen) {
        bool ok = true;
        const std::uint32_t skip = atom.type == kMeta ? kFullAtomBytes : 0;
        if (atom.payloadSize() < skip) return true;
        readLevel(plan, atom.payload() + skip, atom.payloadSize() - skip, [&](const Atom& child) {
            if (atom.type == kIlst) {
                if (child.type == kContainerAtom) {
                    ++seen;
                    ok = containerAsWritten(plan, child) && ok;
                }
            } else if (isTagContainer(plan, atom.type, child) && child.type != kTrak) {
                ok = containersAsWritten(plan, child, seen) && ok;
            }
        });
        return ok;
    }

    // The last 'data' atom of the container atoms below hvsl, as a read
    // takes it, holds the container written (compared where it lies, not
    // read into memory); none does when none was written.
    bool containerAsWritten(ByteSource& plan, const Atom& hvsl) {
        Atom found;
        bool any = false;
        readLevel(plan, hvsl.payload(), hvsl.payloadSize(), [&](const Atom& hvcb) {
            if (hvcb.type != kContainerData) return;
            readLevel(plan, hvcb.payload(), hvcb.payloadSize(), [&](const Atom& data) {
                if (data.type != kData) return;
                found = data;
                any = true;
            });
        });
        if (container_.empty()) return !any;
        return any && found.payloadSize() == container_.size() &&
               holdsBytes(plan, found.payload(), container_.data(), container_.size());
    }

    // Copies a container atom of the 'moov' into out, its children as the
    // write has them; false, with why, when the atom cannot be walked safely.
    bool copyContainer(ByteSource& source, const Atom& atom, std::vector<std::uint8_t>& out, std::string& why) {
        const std::size_t start = out.size();
        putU32(out, 0);
        putU32(out, atom.type);
        std::uint32_t skip = 0;
        if (atom.type == kMeta) {
            skip = kFullAtomBytes;
            if (atom.payloadSize() < skip) {
                why = "a 'meta' atom too short for its version";
                return false;
            }
            if (!copyRaw(source, atom.payload(), skip, out, why)) return false;
        }
        std::vector<Atom> children;
        if (!listLevel(source, atom.payload() + skip, atom.payloadSize() - skip, children, why)) return false;
        if (atom.type == kIlst) {
            if (!copyItems(source, children, out, why)) return false;
        } else {
            // The way to the tag is made where the file has none.
            const std::uint32_t next = tagPathChild(atom.type);
            const bool makePath = next != 0 && !hasTagPath(source, next, children);
            const std::size_t at = makePath ? newTagPathAt(next, children) : children.size();
            if (!copyChildren(source, atom.type, children, 0, at, out, why) ||
                (makePath && !newTagPath(next, out, why)) ||
                !copyChildren(source, atom.type, children, at, children.size(), out, why)) {
                return false;
            }
        }
        if (!fits(out, 0)) {
            why = "the new 'moov' atom would be too large";
            return false;
        }
        setU32(out, start, static_cast<std::uint32_t>(out.size() - start));
        return true;
    }

    // A new atom of the type on the way to the tag ('udta', 'meta' or
    // 'ilst'), holding the rest of the way and an 'ilst' of the track's
    // items and container; false, with why, when the items cannot be made.
    bool newTagPath(std::uint32_t type, std::vector<std::uint8_t>& out, std::string& why) {
        const std::size_t start = out.size();
        putU32(out, 0);
        putU32(out, type);
        if (type == kMeta) {
            putU32(out, 0);  // version and flags
            // The handler of an iTunes-style item list.
            static const std::uint8_t kHandler[] = {'m', 'd', 'i', 'r', 'a', 'p', 'p', 'l'};
            putU32(out, kHeaderBytes + 8 + sizeof kHandler + 9);
            putU32(out, fourCharCode("hdlr"));
            putU64(out, 0);
            out.insert(out.end(), std::begin(kHandler), std::end(kHandler));
            out.insert(out.end(), 9, 0);
        }
        if (type == kIlst) {
            MemoryByteSource none(nullptr, 0);
            if (!copyItems(none, {}, out, why)) return false;
        } else if (!newTagPath(tagPathChild(type), out, why)) {
            return false;
        }
        setU32(out, start, static_cast<std::uint32_t>(out.size() - start));
        return true;
    }

    // Copies children [from, to) of a parent of the type.
    bool copyChildren(ByteSource& source, std::uint32_t parent, const std::vector<Atom>& children, std::size_t from,
                      std::size_t to, std::vector<std::uint8_t>& out, std::string& why) {
        for (std::size_t i = from; i < to; ++i) {
            const Atom& child = children[i];
            if (child.type == kFree) continue;
            if (isTagContainer(source, parent, child)) {
                if (!copyContainer(source, child, out, why)) return false;
                continue;
            }
            if (isChunkOffsets(parent, child.type)) {
                tables_.push_back({moovs_.size() - 1, out.size() + kHeaderBytes, child.type,
                                   tableEntries(source, child)});
            }
            if (!copyRaw(source, child.offset, child.size, out, why)) return false;
        }
        return true;
    }

    // The 'ilst': items whose field the write leaves as it is, and every item
    // of another program, stay in place; the container is written where it
    // was; changed fields are written anew at the end, then the container
    // when the 'ilst' had none.
    bool copyItems(ByteSource& source, const std::vector<Atom>& items, std::vector<std::uint8_t>& out,
                   std::string& why) {
        const ContentEntryTrackRef fromFile = blankTrack();
        if (!fromFile) {
            why = "no memory for the item values";
            return false;
        }
        // An item the read cannot decode stays as another program's, and
        // its field gets no item of this program beside it.
        std::vector<EItemField> fields;
        std::array<bool, kItemFieldCount> held{};
        std::optional<ItemDate> fileDate;
        for (const Atom& item : items) {
            EItemField field = itemField(source, item);
            if (field != EItemField::kNone && !readItem(source, item, field, *fromFile)) {
                held[static_cast<std::size_t>(field)] = true;
                field = EItemField::kNone;
            }
            WString text;
            if (field == EItemField::kReleaseDate && readItemText(source, item.payload(), item.payloadSize(), text))
                fileDate = dateOf(text);
            fields.push_back(field);
        }
        std::array<bool, kItemFieldCount> changed{};
        for (std::size_t f = 0; f < kItemFieldCount; ++f) {
            const auto field = static_cast<EItemField>(f);
            if (request_.fields == ETagFieldWrite::kContainerOnly && field != EItemField::kBpm) continue;
            if (held[f] || (field == EItemField::kReleaseDate && yearGivesDate(fileDate))) continue;
            changed[f] = !writtenAsRead(*fromFile, field);
        }
        bool containerWritten = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Atom& item = items[i];
            if (item.type == kFree) continue;
            if (item.type == kContainerAtom) {
                if (request_.mode == kTagWriteFields) continue;
                if (!copyContainerAtom(source, item, out, why)) return false;
                containerWritten = true;
                continue;
            }
            if (fields[i] != EItemField::kNone && changed[static_cast<std::size_t>(fields[i])]) continue;
            if (!copyRaw(source, item.offset, item.size, out, why)) return false;
        }
        for (std::size_t f = 0; f < kItemFieldCount; ++f) {
            if (changed[f]) renderItem(*track_, static_cast<EItemField>(f), out);
        }
        if (!containerWritten) {
            putU32(out, kHeaderBytes + (container_.empty() ? 0 : containerAtomBytes()));
            putU32(out, kContainerAtom);
            putContainerData(out);
        }
        return true;
    }

    // Whether the file's '©day' is a year alone that a read of the new file
    // takes with the container's date: the container written carries the
    // track's date, whose year it is.
    bool yearGivesDate(const std::optional<ItemDate>& fileDate) const {
        if (!fileDate || fileDate->whole || container_.empty() || packDate(fileDate->year, 1, 1) == 0) return false;
        std::int32_t year = 0, month = 0, day = 0;
        track_->getReleaseDate(year, month, day);
        return track_->getReleaseDatePacked() > 0 && year == fileDate->year;
    }

    // Whether the file's items already give what the write would give the
    // field, read back as a reader reads them.
    bool writtenAsRead(const ContentEntryTrack& fromFile, EItemField field) {
        std::vector<std::uint8_t> item;
        renderItem(*track_, field, item);
        const ContentEntryTrackRef written = blankTrack();
        if (!written) return false;
        MemoryByteSource bytes(item.data(), item.size());
        readLevel(bytes, 0, item.size(), [&](const Atom& atom) { readItem(bytes, atom, field, *written); });
        return sameItemField(fromFile, *written, field);
    }

    // The container atom found in the 'ilst': its children but the old
    // container and 'free' atoms, then the new container.
    bool copyContainerAtom(ByteSource& source, const Atom& hvsl, std::vector<std::uint8_t>& out, std::string& why) {
        std::vector<Atom> children;
        if (!listLevel(source, hvsl.payload(), hvsl.payloadSize(), children, why)) return false;
        const std::size_t start = out.size();
        putU32(out, 0);
        putU32(out, kContainerAtom);
        for (const Atom& child : children) {
            if (child.type == kFree || child.type == kContainerData) continue;
            if (!copyRaw(source, child.offset, child.size, out, why)) return false;
        }
        putContainerData(out);
        setU32(out, start, static_cast<std::uint32_t>(out.size() - start));
        return true;
    }

    std::uint32_t containerAtomBytes() const {
        return static_cast<std::uint32_t>(2 * kHeaderBytes + container_.size());
    }

    void putContainerData(std::vector<std::uint8_t>& out) const {
        if (container_.empty()) return;
        putU32(out, containerAtomBytes());
        putU32(out, kContainerData);
        putU32(out, static_cast<std::uint32_t>(kHeaderBytes + container_.size()));
        putU32(out, kData);
        out.insert(out.end(), container_.begin(), container_.end());
    }

    // Whether count more bytes of the 'moov' being built in out stay within
    // the bytes all rebuilt 'moov' atoms may take.
    bool fits(const std::vector<std::uint8_t>& out, std::size_t count) const {
        return built_ <= kMaxMoovBytes && out.size() <= kMaxMoovBytes - built_ &&
               count <= kMaxMoovBytes - built_ - out.size();
    }

    bool copyRaw(ByteSource& source, std::uint64_t offset, std::uint32_t count, std::vector<std::uint8_t>& out,
                 std::string& why) {
        if (!fits(out, count)) {
            why = "the new 'moov' atom would be too large";
            return false;
        }
        const std::size_t at = out.size();
        out.resize(at + count);
        if (!source.readAt(offset, out.data() + at, count)) {
            why = "the file cannot be read";
            return false;
        }
        return true;
    }

    // Every chunk offset of the rebuilt 'moov' atoms moved with the media it
    // points into; false, with why, when one points into no 'mdat' or would
    // no longer fit its table.
    bool moveChunkOffsets(const std::vector<MediaMove>& moves, std::string& why) {
        for (const Table& table : tables_) {
            std::vector<std::uint8_t>& moov = moovs_[table.moov];
            const std::uint32_t width = offsetBytes(table.type);
            MemoryByteSource bytes(moov.data(), moov.size());
            for (std::uint32_t i = 0; i < table.entries; ++i) {
                const std::size_t at = table.at + 8 + std::size_t{i} * width;
                std::uint64_t was = 0, moved = 0;
                if (!readChunkOffset(bytes, at, width, was) || !movedOffset(moves, was, moved)) {
                    why = "a chunk offset points into no 'mdat' atom";
                    return false;
                }
                if (width == 8) {
                    setU32(moov, at, static_cast<std::uint32_t>(moved >> 32));
                    setU32(moov, at + 4, static_cast<std::uint32_t>(moved));
                } else if (moved > 0xFFFFFFFFu) {
                    why = "a chunk offset would no longer fit its 'stco' table";
                    return false;
                } else {
                    setU32(moov, at, static_cast<std::uint32_t>(moved));
                }
            }
        }
        return true;
    }

    const ContentEntryTrackRef& track_;
    const TagWriteRequest& request_;
    Mp4LayoutCheck check_;
    std::vector<std::uint8_t> container_;
    std::vector<std::vector<std::uint8_t>> moovs_;  // the rebuilt 'moov' atoms, in file order
    std::size_t built_ = 0;                         // bytes of the 'moov' atoms rebuilt before the one in hand
    std::vector<Table> tables_;
};

}  // namespace

bool readMp4Tags(ByteSource& file, const ContentEntryTrackRef& track, const TagReadRequest& request,
                 std::string* why) {
    std::string reason;
    if (!track) {
        reason = "no track to read into";
    } else if (Mp4Read(file, track, request).run(reason)) {
        return true;
    }
    if (why) *why = reason;
    return false;
}

ETagResult MP4QtTag::read(const ContentEntryTrackRef& track, const TagReadRequest& request) {
    return readTagFile(kFormatName, track,
                       [&](FileRangeReader& file, std::string& why) { return readMp4Tags(file, track, request, &why); });
}

ETagResult MP4QtTag::write(const ContentEntryTrackRef& track, const TagWriteRequest& request) {
    Mp4Rewrite steps(track, request);
    return writeTagFile(kFormatName, track, steps);
}

}  // namespace HV::DB
