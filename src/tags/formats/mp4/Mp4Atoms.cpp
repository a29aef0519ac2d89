/*
 * Reads and writes big-endian MP4 numbers and walks atom levels in two ways. readLevel walks
 * loosely for reading: a short remnant or a size below 8 simply ends the level. listLevel walks
 * strictly for writing: anything but whole atoms filling the level fails, with a named fault.
 * Nested readLevel calls raise a thread-local depth that sets the trace indent. While a
 * QuietAtomTrace lives, tracing on its thread is off, as in metaHandler's look-ahead.
 */
#include "tags/formats/mp4/Mp4Atoms.h"

#include "krn/Assert.h"

#include <string>

namespace HV::DB::mp4 {

namespace {

// Every atom a read walks, indented by its depth: a channel that is off
// unless the trace mode turns it on, since a library holds thousands of
// atoms.
constexpr char kAtomTraceChannel[] = "-Tags.Mp4Atoms";

// How deep the atom being walked lies, for the trace's indent.
thread_local int g_depth = 0;
// Above zero while any QuietAtomTrace lives on this thread. It is a counter rather than a flag, so
// quiet scopes can nest and the outer one still holds after an inner one ends.
thread_local int g_quiet = 0;

// What metaHandler gives for an 'hdlr' too short to name a handler: none
// that a list of items has.
constexpr std::uint32_t kUnreadableHandler = 0xFFFFFFFFu;

}  // namespace

bool readU16(ByteSource& source, std::uint64_t offset, std::uint16_t& value) {
    std::uint8_t b[2];
    if (!source.readAt(offset, b, sizeof b)) return false;
    // The first byte is the high one: bytes 0x01 0x02 give 258. On a failed read, value is left
    // untouched.
    value = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    return true;
}

bool readU32(ByteSource& source, std::uint64_t offset, std::uint32_t& value) {
    std::uint8_t b[4];
    if (!source.readAt(offset, b, sizeof b)) return false;
    value = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    return true;
}

bool readU64(ByteSource& source, std::uint64_t offset, std::uint64_t& value) {
    std::uint32_t high = 0, low = 0;
    if (!readU32(source, offset, high) || !readU32(source, offset + 4, low)) return false;
    value = std::uint64_t{high} << 32 | low;
    return true;
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    putU16(out, static_cast<std::uint16_t>(value >> 16));
    putU16(out, static_cast<std::uint16_t>(value));
}

void putU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    putU32(out, static_cast<std::uint32_t>(value >> 32));
    putU32(out, static_cast<std::uint32_t>(value));
}

// Overwrites four bytes already in out, writing the lowest byte to at + 3 first, as a size patched
// once its atom's length is known. at + 4 must not exceed out's size.
void setU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

namespace detail {

int nextAtom(ByteSource& source, std::uint64_t offset, std::uint64_t length, Atom& atom) {
    // Fewer than 8 bytes left end the level well (0), and so does a size below 8 read next. A size
    // larger than what remains fails the level (-1), so a visit never sees an atom past its
    // parent's end.
    if (length < kHeaderBytes) return 0;
    std::uint32_t size = 0, type = 0;
    if (!readU32(source, offset, size) || !readU32(source, offset + 4, type)) return -1;
    if (size < kHeaderBytes) return 0;
    if (size > length) return -1;
    atom = Atom{offset, size, type};
    return 1;
}

LevelTrace::LevelTrace() { ++g_depth; }
LevelTrace::~LevelTrace() { --g_depth; }

void LevelTrace::atom(const Atom& atom) const {
    // The indent is g_depth - 1 spaces: a top-level readLevel holds depth 1 and traces with no
    // indent, and a level walked from inside its visit is indented by one space.
    if (g_quiet > 0 || !HV::KRN::isTraceChannelEnabled(kAtomTraceChannel)) return;
    HV::KRN::trace(kAtomTraceChannel, std::string(static_cast<std::size_t>(g_depth - 1), ' ') +
                                          HV::KRN::fourCharCodeText(atom.type) + " (" + std::to_string(atom.size) +
                                          ")");
}

}  // namespace detail

std::uint32_t metaHandler(ByteSource& source, const Atom& meta) {
    if (meta.payloadSize() < kFullAtomBytes) return 0;
    // A look ahead, not the read's walk.
    const QuietAtomTrace quiet;
    std::uint32_t handler = 0;
    bool found = false;
    readLevel(source, meta.payload() + kFullAtomBytes, meta.payloadSize() - kFullAtomBytes, [&](const Atom& child) {
        // A u32 version and flags and a u32 pre-defined word, then the
        // handler's type.
        if (child.type != kHdlr || found) return;
        found = true;
        // An 'hdlr' that is present but has fewer than 12 payload bytes gives kUnreadableHandler,
        // never 0. That way isItemListMeta does not mistake it for a 'meta' that names no handler.
        if (child.payloadSize() < 12 || !readU32(source, child.payload() + 8, handler)) handler = kUnreadableHandler;
    });
    return handler;
}

bool isItemListMeta(ByteSource& source, const Atom& meta) {
    const std::uint32_t handler = metaHandler(source, meta);
    return handler == 0 || handler == kItemListHandler;
}

QuietAtomTrace::QuietAtomTrace() { ++g_quiet; }
QuietAtomTrace::~QuietAtomTrace() { --g_quiet; }

bool listLevel(ByteSource& source, std::uint64_t offset, std::uint64_t length, std::vector<Atom>& out,
               std::string& why, std::uint64_t* tail, const LevelFaults& faults) {
    out.clear();
    while (length > 0) {
        // Only with tail given may a remnant under 8 bytes end the level. For example, a 20-byte
        // level holding two 8-byte atoms stops with 4 bytes left and sets *tail = offset + 16;
        // without tail, the same level fails with faults.cut.
        if (length < kHeaderBytes && tail != nullptr) break;
        std::uint32_t size = 0, type = 0;
        if (length < kHeaderBytes || !readU32(source, offset, size) || !readU32(source, offset + 4, type)) {
            why = faults.cut;
            return false;
        }
        // Unlike readLevel, a size below 8 fails the listing rather than ending it: a writer must
        // know where every atom ends.
        if (size < kHeaderBytes) {
            why = faults.wideSize;
            return false;
        }
        if (size > length) {
            why = faults.overrun;
            return false;
        }
        // This is checked before the push, so at most kMaxAtomsPerLevel atoms are listed and the
        // next one fails the level.
        if (out.size() == kMaxAtomsPerLevel) {
            why = kTooManyAtoms;
            return false;
        }
        out.push_back(Atom{offset, size, type});
        offset += size;
        length -= size;
    }
    if (tail != nullptr) *tail = offset;
    return true;
}

}  // namespace HV::DB::mp4
