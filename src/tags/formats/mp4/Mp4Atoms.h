// The atoms of an MP4 file as the tag class sees them: a u32 size (the 8
// header bytes included), a four-character type, then the payload. A size
// below 8 (the 64-bit and the to-the-end forms) is no atom this class walks
// past. All numbers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "krn/FourCharCode.h"
#include "tags/rewrite/RewritePlan.h"

namespace HV::DB::mp4 {

using HV::KRN::fourCharCode;

constexpr std::uint32_t kFtyp = fourCharCode("ftyp");
constexpr std::uint32_t kMoov = fourCharCode("moov");
constexpr std::uint32_t kMdat = fourCharCode("mdat");
constexpr std::uint32_t kMoof = fourCharCode("moof");
constexpr std::uint32_t kFree = fourCharCode("free");
constexpr std::uint32_t kTrak = fourCharCode("trak");
constexpr std::uint32_t kMdia = fourCharCode("mdia");
constexpr std::uint32_t kMinf = fourCharCode("minf");
constexpr std::uint32_t kStbl = fourCharCode("stbl");
constexpr std::uint32_t kStco = fourCharCode("stco");
constexpr std::uint32_t kCo64 = fourCharCode("co64");
constexpr std::uint32_t kUdta = fourCharCode("udta");
constexpr std::uint32_t kMeta = fourCharCode("meta");
constexpr std::uint32_t kIlst = fourCharCode("ilst");
constexpr std::uint32_t kHdlr = fourCharCode("hdlr");
constexpr std::uint32_t kKeys = fourCharCode("keys");
// Handlers of a 'meta': an iTunes-style item list, and a list whose items
// are numbered by a 'keys' atom.
constexpr std::uint32_t kItemListHandler = fourCharCode("mdir");
constexpr std::uint32_t kKeyedListHandler = fourCharCode("mdta");
constexpr std::uint32_t kData = fourCharCode("data");
constexpr std::uint32_t kMean = fourCharCode("mean");
constexpr std::uint32_t kName = fourCharCode("name");
constexpr std::uint32_t kFreeform = fourCharCode("----");
constexpr std::uint32_t kCovr = fourCharCode("covr");
constexpr std::uint32_t kGnre = fourCharCode("gnre");
constexpr std::uint32_t kTrkn = fourCharCode("trkn");
constexpr std::uint32_t kTmpo = fourCharCode("tmpo");
constexpr std::uint32_t kMark = fourCharCode("mark");
// The first byte of these is 0xA9 ('©' in the file's own character set).
constexpr std::uint32_t kTitle = fourCharCode("\xA9nam");
constexpr std::uint32_t kArtist = fourCharCode("\xA9" "ART");
constexpr std::uint32_t kAlbum = fourCharCode("\xA9" "alb");
constexpr std::uint32_t kGenre = fourCharCode("\xA9gen");
constexpr std::uint32_t kComment = fourCharCode("\xA9" "cmt");
constexpr std::uint32_t kDay = fourCharCode("\xA9" "day");
// This program's container atom in the 'ilst', and the atom inside it that
// holds the container.
constexpr std::uint32_t kContainerAtom = fourCharCode("HVSL");
constexpr std::uint32_t kContainerData = fourCharCode("HVCB");

constexpr std::uint32_t kHeaderBytes = 8;
// Most atoms a writer lists on one level; a file with more (real ones hold
// a few, a fragmented one a few thousand) is not written, so a hostile one
// cannot make the list take gigabytes.
constexpr std::size_t kMaxAtomsPerLevel = std::size_t{1} << 20;
constexpr char kTooManyAtoms[] = "a level holds more atoms than this program lists";
// 'meta' is a full atom: a u32 version and flags come before its children.
constexpr std::uint32_t kFullAtomBytes = 4;

struct Atom {
    std::uint64_t offset = 0;  // of the header
    std::uint32_t size = 0;    // the header included
    std::uint32_t type = 0;

    std::uint64_t payload() const { return offset + kHeaderBytes; }
    std::uint32_t payloadSize() const { return size - kHeaderBytes; }
    std::uint64_t end() const { return offset + size; }
};

bool readU16(ByteSource& source, std::uint64_t offset, std::uint16_t& value);
bool readU32(ByteSource& source, std::uint64_t offset, std::uint32_t& value);
bool readU64(ByteSource& source, std::uint64_t offset, std::uint64_t& value);

void putU16(std::vector<std::uint8_t>& out, std::uint16_t value);
void putU32(std::vector<std::uint8_t>& out, std::uint32_t value);
void putU64(std::vector<std::uint8_t>& out, std::uint64_t value);
void setU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value);

// The atoms of [offset, offset + length) as a reader takes them, each handed
// to visit in order (its result does not stop the walk). Fewer than 8 bytes
// left, or a size below 8, end the level well; an atom longer than what
// remains of the level (or that cannot be read) fails it, and is not handed
// on. Each atom is traced, indented by its depth, on the channel
// "Tags.Mp4Atoms", which is off unless the trace mode turns it on.
template <class Visit>
bool readLevel(ByteSource& source, std::uint64_t offset, std::uint64_t length, Visit&& visit);

// What listLevel says of a level it cannot list.
struct LevelFaults {
    const char* cut;       // bytes that cannot be read as an atom's header
    const char* wideSize;  // a size below 8 (the 64-bit and to-the-end forms)
    const char* overrun;   // an atom longer than the rest of the level
};
// A level inside the 'moov', on the way to the tag.
constexpr LevelFaults kNestedFaults{"bytes that are no whole atom end a level",
                                    "an atom with a 64-bit or a to-the-end size lies on the way to the tag",
                                    "an atom runs past its parent"};

// The atoms of [offset, offset + length) as a writer must have them: whole
// atoms of size 8 or more that end exactly at the level's end. With tail
// given, fewer than 8 bytes may end the level instead: tail is where the
// bytes after the last atom begin. False, with why (of faults), otherwise.
bool listLevel(ByteSource& source, std::uint64_t offset, std::uint64_t length, std::vector<Atom>& out,
               std::string& why, std::uint64_t* tail = nullptr, const LevelFaults& faults = kNestedFaults);

// The handler a 'meta' names in its 'hdlr' atom; 0 when it has none.
std::uint32_t metaHandler(ByteSource& source, const Atom& meta);
// Whether a 'meta' holds iTunes-style items, the list this program writes
// its items into: its handler is 'mdir', or it names none (as older writers
// leave it). A list of another handler (one indexed by 'keys') is another
// program's, and no item of this program goes there.
bool isItemListMeta(ByteSource& source, const Atom& meta);

// While one lives, the walks of its thread trace nothing: a write's own
// looks at items and at the planned file are not the file's read.
class QuietAtomTrace {
public:
    QuietAtomTrace();
    ~QuietAtomTrace();
    QuietAtomTrace(const QuietAtomTrace&) = delete;
    QuietAtomTrace& operator=(const QuietAtomTrace&) = delete;
};

// --- implementation of the template ----------------------------------------

namespace detail {
// The next atom of a reader's level: 1 when read, 0 when the level ends well
// there, -1 when it fails.
int nextAtom(ByteSource& source, std::uint64_t offset, std::uint64_t length, Atom& atom);
// Traces the atom and steps one level deeper for the life of the object.
class LevelTrace {
public:
    LevelTrace();
    ~LevelTrace();
    LevelTrace(const LevelTrace&) = delete;
    LevelTrace& operator=(const LevelTrace&) = delete;
    void atom(const Atom& atom) const;
};
}  // namespace detail

template <class Visit>
bool readLevel(ByteSource& source, std::uint64_t offset, std::uint64_t length, Visit&& visit) {
    const detail::LevelTrace trace;
    while (length > 0) {
        Atom atom;
        const int next = detail::nextAtom(source, offset, length, atom);
        if (next <= 0) return next == 0;
        trace.atom(atom);
        visit(atom);
        offset += atom.size;
        length -= atom.size;
    }
    return true;
}

}  // namespace HV::DB::mp4
