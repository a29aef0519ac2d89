#include "importer/SeratoReader.h"

#include <cstring>
#include <limits>
#include <string>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "importer/ReleasedEntries.h"
#include "krn/Assert.h"
#include "krn/FileSystem.h"
#include "krn/FourCharCode.h"
#include "krn/Storage.h"
#include "platform/MountRoot.h"
#include "platform/Text.h"
#include "solm/MetadataContainer.h"

namespace HV::Importer {

using DB::ContentCollectionMgr;
using DB::ContentCollectionMgrRef;
using DB::ContentEntryRef;
using DB::ContentEntryTrack;
using DB::ContentEntryTrackRef;
using DB::ContentListRef;
using KRN::FileName;
using KRN::IStorage;
using KRN::Stream;
using KRN::WString;
using KRN::WStringView;

const char16_t kSeratoDatabaseFileName[] = u"database V2";
const char16_t kSeratoDatabaseVersion[] = u"2.0/Serato Scratch LIVE Database";
const char16_t kSeratoCrateVersion[] = u"1.0/Serato ScratchLive Crate";

namespace {

// Always on; the debug sink keeps it only when MIRAFOLD_TRACE names a file.
constexpr char kTraceChannel[] = "+Importer.Serato";

// Positions of the storages are signed 32-bit: a file above this is refused.
constexpr std::uint64_t kMaxFileBytes = std::numeric_limits<std::int32_t>::max();

constexpr std::uint32_t kHeaderBytes = 8;

std::string tagText(std::uint32_t tag) { return "'" + KRN::fourCharCodeText(tag) + "'"; }

// One walk over the records of one file: reads headers and skips payloads,
// treating a value the storage could not deliver in full as absent, and says
// at the spot why it gives up.
class RecordWalk {
public:
    RecordWalk(Stream& stream, const SeratoSource& source, const char* kind)
        : stream_(stream), storage_(*stream.storage()), source_(source), kind_(kind) {
        stream_.setByteOrder(KRN::kByteOrderBigEndian);
    }

    // The loops go on only while the storage is good and holds more: at the
    // end of the data or after an error they stop. (A file storage stays
    // good at the end of the file until a read comes up short; a memory
    // storage marks the end at once.)
    bool good() const { return storage_.state() == KRN::kStorageStateGood && storage_.remaining() != 0; }

    // A tag and a length. False when either came up short: the walk ends
    // there without acting on them (a truncated last record).
    bool readHeader(std::uint32_t& tag, std::uint32_t& length) {
        const std::int32_t at = stream_.tell();
        tag = stream_.readUInt32();
        if (!delivered()) return truncated(at, "record header");
        length = stream_.readUInt32();
        if (!delivered()) return truncated(at, "record length");
        return true;
    }

    // Skips count bytes. False, with the storage in error, when fewer remain:
    // the walk ends there.
    bool skip(std::uint64_t count) {
        const std::int32_t at = stream_.tell();
        if (count > storage_.remaining() || count > kMaxFileBytes) {
            storage_.markError();
            return truncated(at, "record payload");
        }
        if (count != 0) storage_.seek(static_cast<std::int32_t>(count), KRN::kSeekFromCurrent);
        return delivered();
    }

    // The version record with the expected text: kSeratoTracksFound,
    // kSeratoWrongVersion, or kSeratoReadFailed when it cannot be read.
    std::int32_t readVersion(const char16_t* expected) {
        std::uint32_t tag = 0, length = 0;
        if (!readHeader(tag, length)) return fail(0, "no version record");
        if (tag != kSeratoTagVersion) return fail(0, "first record is " + tagText(tag) + ", not 'vrsn'");
        WString text;
        if (!readSeratoString(stream_, length, text)) return fail(kHeaderBytes, "version text unreadable");
        if (text != expected) {
            say(kHeaderBytes, "unknown version text");
            return kSeratoWrongVersion;
        }
        return kSeratoTracksFound;
    }

    // The next 'otrk' record long enough to hold a sub-record; every other
    // record is skipped by its length. False when the walk is over.
    bool nextTrackRecord(std::uint32_t& length) {
        while (good()) {
            std::uint32_t tag = 0;
            if (!readHeader(tag, length)) return false;
            if (tag == kSeratoTagTrack && length >= kHeaderBytes) return true;
            if (!skip(length)) return false;
        }
        return false;
    }

    // Walks the sub-records of the 'otrk' record whose header was just read,
    // never past its end nor the file's: visit(tag, length, at) is called
    // with the stream at each payload (at: the sub-record's header) and
    // returns whether to go on. A sub-record that would run past the record
    // is skipped with the rest of the record: one damaged track costs that
    // track, not the tracks after it. The stream is left at the record's
    // end. False when the record runs past the end of the file: the walk
    // over the file ends after what the record held.
    template <class Visit>
    bool walkTrackRecord(std::uint32_t length, Visit&& visit) {
        const std::int64_t start = stream_.tell();
        const bool whole = length <= storage_.remaining();
        if (!whole) {
            say(start - kHeaderBytes, "'otrk' of " + std::to_string(length) +
                                          " bytes runs past the end of the file; the walk ends after what it holds");
        }
        const std::int64_t end = start + static_cast<std::int64_t>(whole ? length : storage_.remaining());
        for (std::int64_t at = start; at < end;) {
            if (end - at < kHeaderBytes) {
                say(at, "sub-record header runs past its 'otrk' record; skipped");
                break;
            }
            std::uint32_t tag = 0, subLength = 0;
            if (!readHeader(tag, subLength)) break;
            if (subLength > end - at - kHeaderBytes) {
                say(at, tagText(tag) + " of " + std::to_string(subLength) + " bytes runs past its 'otrk' record of " +
                            std::to_string(length) + " bytes; the rest of the record is skipped");
                break;
            }
            const bool goOn = visit(tag, subLength, at);
            at += kHeaderBytes + subLength;
            seekTo(at);
            if (!goOn) break;
        }
        seekTo(end);
        return whole;
    }

    enum ETrack { kTrackMade, kTrackSkipped, kTrackFailed };
    // Reads the track path of a path sub-record of length bytes at the
    // stream (its header at headerAt) and makes its entry. Skipped (no entry)
    // for an empty path, a text of odd length (traced) and a path that
    // cannot name a file on the volume; failed (the reader then gives
    // kSeratoReadFailed) when the text cannot be read or no entry can be
    // made.
    ETrack readTrack(std::uint32_t length, std::int64_t headerAt, ContentEntryRef& out) {
        if (length == 0) return kTrackSkipped;
        if ((length & 1u) != 0) {
            say(headerAt, "track path of " + std::to_string(length) + " bytes has an odd length; skipped");
            return kTrackSkipped;
        }
        const std::int32_t at = stream_.tell();
        WString text;
        if (!readSeratoString(stream_, length, text)) {
            say(at, "track path of " + std::to_string(length) + " bytes unreadable");
            return kTrackFailed;
        }
        FileName path;
        if (!seratoPathOnVolume(text, source_.volumeRoot, path)) {
            say(at, "track path skipped (empty, NUL, lone surrogate, '.' or '..' component, or too long)");
            return kTrackSkipped;
        }
        const ContentEntryTrackRef track = makeTrackAt(path);
        if (!track) {
            say(at, "no track entry could be made");
            return kTrackFailed;
        }
        out = ContentEntryRef(track);
        return kTrackMade;
    }

    std::int32_t fail(std::int64_t at, const std::string& why) {
        say(at, why);
        return kSeratoReadFailed;
    }

    void say(std::int64_t at, const std::string& why) const {
        const std::string line = std::string(kind_) + " " + PAL::toNative(source_.file.path()) + " at offset " +
                                 std::to_string(at) + ": " + why;
        KRN::trace(kTraceChannel, KRN::TextRef(line));
    }

private:
    bool delivered() const {
        const KRN::EStorageState state = storage_.state();
        return state == KRN::kStorageStateGood || state == KRN::kStorageStateEnd;
    }
    // Positions lie inside the file, which a storage position reaches.
    void seekTo(std::int64_t position) {
        storage_.seek(static_cast<std::int32_t>(position), KRN::kSeekFromStart);
    }
    bool truncated(std::int64_t at, const char* what) {
        say(at, std::string(what) + " cut short; the walk ends here");
        return false;
    }

    Stream& stream_;
    IStorage& storage_;
    const SeratoSource& source_;
    const char* kind_;
};

// Walks the file through a buffered file storage, so a database of any size
// costs the storage's buffer, not its own size in memory; kSeratoReadFailed
// when the file is missing, cannot be opened or is larger than a storage
// position can reach.
template <class Walk>
std::int32_t readFile(const FileName& file, const char* kind, Walk&& walk) {
    const auto fail = [&](const char* why) {
        const std::string line = std::string(kind) + " " + PAL::toNative(file.path()) + ": " + why;
        KRN::trace(kTraceChannel, KRN::TextRef(line));
        return kSeratoReadFailed;
    };
    if (!KRN::fileExists(file)) return fail("file does not exist");
    KRN::FileStream in;
    KRN::FileStorage& storage = in.fileStorage();
    if (!storage.open(file, KRN::kStorageModeRead)) return fail("cannot be opened for reading");
    if (storage.remaining() > kMaxFileBytes) {
        storage.close();
        return fail("larger than 2 GiB");
    }
    SeratoSource source{file, PAL::volumeRootOf(file.path())};
    const std::int32_t result = walk(in, source);
    storage.close();
    return result;
}

// Where a track record's path may stand.
enum class EPathPlace {
    Anywhere,   // every path sub-record of the record names a track
    Opening     // only a path that opens the record does; the rest is passed over
};

// The track records after the version record: the entry of each path
// sub-record (tag pathTag) goes to take. kSeratoReadFailed when an entry
// cannot be made; else whether any track was taken.
template <class Take>
std::int32_t readTrackRecords(RecordWalk& walk, std::uint32_t pathTag, EPathPlace place, Take&& take) {
    std::uint32_t tracks = 0;
    std::uint32_t length = 0;
    bool failed = false;
    while (!failed && walk.nextTrackRecord(length)) {
        const auto visit = [&](std::uint32_t tag, std::uint32_t subLength, std::int64_t at) {
            // Every other field is dropped unread.
            if (tag == pathTag) {
                ContentEntryRef track;
                const RecordWalk::ETrack got = walk.readTrack(subLength, at, track);
                failed = got == RecordWalk::kTrackFailed;
                if (got == RecordWalk::kTrackMade) {
                    take(track);
                    ++tracks;
                }
            }
            return !failed && place == EPathPlace::Anywhere;
        };
        if (!walk.walkTrackRecord(length, visit)) break;
    }
    if (failed) return kSeratoReadFailed;
    return tracks != 0 ? kSeratoTracksFound : kSeratoNoTracks;
}

bool isDotComponent(WStringView component) { return component == u"." || component == u".."; }

}  // namespace

ContentEntryTrackRef makeTrackAt(const FileName& path) {
    ContentEntryTrackRef track = ContentEntryTrack::fromEntry(
        DB::createContentEntry(DB::kContentEntryTrack, FileName(), nullptr, nullptr));
    if (track) track->setLocation(WString(), path);
    return track;
}

bool readSeratoString(Stream& stream, std::uint32_t byteLength, WString& out) {
    out.clear();
    IStorage* storage = stream.storage();
    if (storage == nullptr) return false;
    if (byteLength == 0 || (byteLength & 1u) != 0 || byteLength > kMaxFileBytes) return false;
    if (byteLength > storage->remaining()) return false;
    out.resize(byteLength / 2);
    if (stream.read(out.data(), byteLength) != byteLength) {
        out.clear();
        return false;
    }
    // The units arrived as bytes in file order; put each together in the
    // stream's byte order, whatever the machine's.
    const bool bigEndian = stream.byteOrder() != KRN::kByteOrderLittleEndian;
    for (char16_t& unit : out) {
        unsigned char b[2];
        std::memcpy(b, &unit, 2);
        unit = bigEndian ? static_cast<char16_t>((b[0] << 8) | b[1]) : static_cast<char16_t>((b[1] << 8) | b[0]);
    }
    return true;
}

bool seratoPathOnVolume(const WString& text, const WString& volumeRoot, FileName& out) {
    out.clear();
    // A lone surrogate would reach the file system as U+FFFD, the name of
    // another file.
    if (text.find(u'\0') != WString::npos || PAL::hasLoneSurrogate(text)) return false;
    // The components between '/' separators; empty ones (a leading '/', a
    // doubled one) name nothing, so one file has one path.
    std::string relative;
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t slash = text.find(u'/', from);
        if (slash == WString::npos) slash = text.size();
        const WStringView component = WStringView(text).substr(from, slash - from);
        from = slash + 1;
        if (component.empty()) continue;
        if (isDotComponent(component)) return false;
        if (!relative.empty()) relative += '/';
        relative += PAL::utf16ToUtf8(component);
    }
    if (relative.empty()) return false;
    // Through the native form, so that '/' separates and every other
    // character (':' and '\' included) stays part of its name exactly as
    // the file system will see it.
    WString path = volumeRoot;
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += PAL::fromNative(relative);
    out.setPath(path);
    if (out.kind() == KRN::kFileKindEmpty) {
        out.clear();
        return false;
    }
    return true;
}

bool seratoPathToFileName(const WString& text, const FileName& reference, FileName& out) {
    return seratoPathOnVolume(text, PAL::volumeRootOf(reference.path()), out);
}

std::int32_t readSeratoDatabaseStream(Stream& stream, const SeratoSource& source, ContentCollectionMgr& manager) {
    if (stream.storage() == nullptr) return kSeratoReadFailed;
    RecordWalk walk(stream, source, "database");
    const std::int32_t version = walk.readVersion(kSeratoDatabaseVersion);
    if (version != kSeratoTracksFound) return version;

    // Every entry made here is released once taken.
    ReleasedEntries released;
    return readTrackRecords(walk, kSeratoTagFilePath, EPathPlace::Anywhere, [&](const ContentEntryRef& track) {
        manager.addEntry(track);
        released.countTrack();
    });
}

std::int32_t readSeratoCrateStream(Stream& stream, const SeratoSource& source, const ContentListRef& playlist) {
    if (!playlist || stream.storage() == nullptr) return kSeratoReadFailed;
    RecordWalk walk(stream, source, "crate");
    const std::int32_t version = walk.readVersion(kSeratoCrateVersion);
    if (version != kSeratoTracksFound) return version;

    ReleasedEntries released;
    return readTrackRecords(walk, kSeratoTagCratePath, EPathPlace::Opening, [&](const ContentEntryRef& track) {
        playlist->insertEntry(track, -1, false, false, false, nullptr, 0);
        released.countTrack();
    });
}

std::int32_t readSeratoDatabase(const FileName& folder, const ContentCollectionMgrRef& manager) {
    if (!manager) return kSeratoReadFailed;
    FileName file = folder;
    file.setName(kSeratoDatabaseFileName, true);
    return readFile(file, "database", [&](Stream& stream, const SeratoSource& source) {
        return readSeratoDatabaseStream(stream, source, *manager);
    });
}

std::int32_t readSeratoCrate(const FileName& crate, const ContentListRef& playlist, bool append) {
    if (!playlist) return kSeratoReadFailed;
    if (!append) playlist->clear();
    return readFile(crate, "crate", [&](Stream& stream, const SeratoSource& source) {
        return readSeratoCrateStream(stream, source, playlist);
    });
}

}  // namespace HV::Importer
