/*
 * Walks the bytes of an ID3v2 tag the way TagLib parses them. It records each frame's place and
 * the first reason TagLib would not read the tag whole, and it measures what reading the tag would
 * cost. parseId3v2Header checks the ten header bytes. Id3v2Layout::walk then undoes whole-tag
 * unsynchronisation before version 2.4, steps over a 2.4 extended header and reads frame headers
 * until padding or a fault. withinBounds reads the frames and body that walk leaves, so it must
 * come after walk; it inflates compressed frames only to count their bytes.
 */
#include "tags/id3v2/Id3v2TagCheck.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace HV::DB {

namespace {

// Each byte carries 7 bits: 00 00 02 01 gives 2 << 7 | 1 = 257.
std::uint32_t syncsafe(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 21 | std::uint32_t{p[1]} << 14 | std::uint32_t{p[2]} << 7 | p[3];
}

// A syncsafe value needs the top bit clear in all four bytes; a 0x80 bit in any of them makes it
// invalid.
bool syncsafeBytes(const std::uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }

// Every FF 00 becomes FF: the bytes before unsynchronisation.
std::vector<std::uint8_t> resynchronised(const std::uint8_t* p, std::size_t n) {
    std::vector<std::uint8_t> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        // Only the single 00 after an FF is dropped: FF 00 00 becomes FF 00, keeping the second
        // zero.
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) ++i;
    }
    return out;
}

// Any other byte, lowercase letters included, ends the walk as bytes that are neither frame nor
// padding.
bool isFrameIdCharacter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where the first text of a frame starts after its encoding byte, for the
// frames whose text TagLib decodes by that byte; 0 for any other frame.
std::size_t textStart(const std::string& id) {
    // Offsets count from the start of the frame's data, where data[0] is the encoding byte; COMM
    // and USLT put three language bytes before the first text.
    if (id == "COMM" || id == "USLT" || id == "COM" || id == "ULT") return 4;  // encoding, language
    if (!id.empty() && id[0] == 'T') return 1;
    return 0;
}

// A version 2.2 frame header is a 3-byte id and a 3-byte size; later versions use a 4-byte id, a
// 4-byte size and 2 flag bytes.
std::size_t frameHeaderBytes(std::uint8_t major) { return major == 2 ? 6 : 10; }

// Frame format flags (the second flag byte) of versions 2.3 and 2.4.
constexpr std::uint8_t kCompressed23 = 0x80;
constexpr std::uint8_t kEncrypted23 = 0x40;
constexpr std::uint8_t kGrouped23 = 0x20;
constexpr std::uint8_t kGrouped24 = 0x40;
constexpr std::uint8_t kCompressed24 = 0x08;
constexpr std::uint8_t kEncrypted24 = 0x04;
constexpr std::uint8_t kUnsynchronised24 = 0x02;
constexpr std::uint8_t kDataLength24 = 0x01;
// The 4 bytes in front of a compressed frame's data (2.3: the inflated
// size; 2.4: the data length indicator).
constexpr std::size_t kDataLengthBytes = 4;

// The caller has already checked that frameHeaderBytes(major) bytes lie at p. why is set only on
// failure, so walk can reuse the same string for the checks that follow.
bool readFrameHeader(const std::uint8_t* p, std::uint8_t major, Id3v2Frame& out, std::uint32_t& size,
                     std::string& why) {
    const std::size_t idBytes = major == 2 ? 3 : 4;
    for (std::size_t i = 0; i < idBytes; ++i) {
        if (!isFrameIdCharacter(p[i])) {
            why = "bytes inside the ID3v2 tag that are neither a frame nor padding";
            return false;
        }
    }
    out.id.assign(reinterpret_cast<const char*>(p), idBytes);
    if (major == 2) {
        // Version 2.2 sizes are plain 24-bit big-endian: 00 01 00 gives 256.
        size = std::uint32_t{p[3]} << 16 | std::uint32_t{p[4]} << 8 | p[5];
    } else if (major == 3) {
        size = std::uint32_t{p[4]} << 24 | std::uint32_t{p[5]} << 16 | std::uint32_t{p[6]} << 8 | p[7];
    } else {
        if (!syncsafeBytes(p + 4)) {
            why = "a frame size that is not syncsafe (" + out.id + ")";
            return false;
        }
        size = syncsafe(p + 4);
    }
    // Version 2.2 frames have no flag bytes, so flags stays 0 and every flag test below is false
    // for them.
    if (major >= 3) out.flags = static_cast<std::uint16_t>(p[8] << 8 | p[9]);
    return true;
}

bool encrypted(const Id3v2Frame& frame, std::uint8_t major) {
    const std::uint8_t format = frame.flags & 0xFF;
    // The format flags are the low byte of flags; for any version other than 2.3 or 2.4 the result
    // is false.
    return major == 3 ? (format & kEncrypted23) != 0 : major == 4 && (format & kEncrypted24) != 0;
}

bool compressed(const Id3v2Frame& frame, std::uint8_t major) {
    const std::uint8_t format = frame.flags & 0xFF;
    return major == 3 ? (format & kCompressed23) != 0 : major == 4 && (format & kCompressed24) != 0;
}

// What in the frame's flags TagLib cannot read back: false, with why.
bool flagsReadable(const Id3v2Frame& frame, std::uint8_t major, std::string& why) {
    const std::uint8_t format = frame.flags & 0xFF;
    const bool grouped = major == 3 ? (format & kGrouped23) != 0 : major == 4 && (format & kGrouped24) != 0;
    if (encrypted(frame, major)) why = "an encrypted frame (" + frame.id + ")";
    else if (grouped) why = "a grouped frame (" + frame.id + ")";
    // The result means readable only if why arrives empty; in walk it does, because
    // readFrameHeader fills it only on failure. When a frame is both encrypted and grouped, the
    // encryption is reported.
    return why.empty();
}

// Whether the frame's data is stored as it is, without compression or
// unsynchronisation of its own.
bool storedPlain(const Id3v2Frame& frame, std::uint8_t major) {
    const std::uint8_t format = frame.flags & 0xFF;
    // Version 2.3 has no frame-level unsynchronisation flag, so only compression changes the
    // stored bytes.
    if (major == 3) return (format & kCompressed23) == 0;
    // A data length indicator puts four bytes in front of the data, so the text offsets would be
    // wrong for such a frame as well.
    if (major == 4) return (format & (kCompressed24 | kUnsynchronised24 | kDataLength24)) == 0;
    return true;
}

// Every UTF-16 string of the frame that is not empty starts with a
// byte-order mark: TagLib reads one without as empty.
bool textReadable(const Id3v2Frame& frame, const std::uint8_t* data, std::size_t size, std::string& why) {
    constexpr std::uint8_t kUtf16WithBom = 1;
    std::size_t pos = textStart(frame.id);
    // Only encoding 1, UTF-16 with a byte-order mark, is checked. walk rejects frames of size 0
    // before calling this, so data[0] exists.
    if (pos == 0 || data[0] != kUtf16WithBom) return true;
    // Each string is a run of two-byte units ending in 00 00. For FF FE 41 00 00 00, the mark
    // passes, the inner loop stops at the terminator at offset 4, and pos moves past it to 6.
    while (pos + 1 < size) {
        if (data[pos] == 0 && data[pos + 1] == 0) {  // an empty string
            pos += 2;
            continue;
        }
        const bool bom = (data[pos] == 0xFF && data[pos + 1] == 0xFE) || (data[pos] == 0xFE && data[pos + 1] == 0xFF);
        if (!bom) {
            why = "a UTF-16 text without byte-order mark (" + frame.id + ")";
            return false;
        }
        // On to the unit after the string's terminating zero unit.
        for (pos += 2; pos + 1 < size && !(data[pos] == 0 && data[pos + 1] == 0); pos += 2) {
        }
        pos += 2;
    }
    return true;
}

// The frames whose data TagLib keeps as one block of bytes: pictures,
// encapsulated objects, private frames (version 2.2 ids beside 2.3's).
bool keptAsBytes(const std::string& id) {
    // These frames count toward the inflated total in withinBounds but not toward the parsed
    // total.
    return id == "APIC" || id == "GEOB" || id == "PRIV" || id == "PIC" || id == "GEO";
}

// Rounds down: 3 · 2^20 + 5 bytes prints as "3 MiB".
std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// Inflates again and again into a 64 KiB scratch buffer and adds up the output without keeping it.
std::uint64_t inflatedSize(const std::uint8_t* in, std::size_t count, std::uint64_t cap, std::uint64_t* consumed) {
    if (consumed) *consumed = 0;
    z_stream stream{};
    // When zlib cannot start, the result is 0 with 0 consumed.
    if (inflateInit(&stream) != Z_OK) return 0;
    std::array<std::uint8_t, 64 * 1024> out;
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(count);
    std::uint64_t total = 0;
    do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        // Output is added before the error test, so bytes produced ahead of an error still count.
        total += out.size() - stream.avail_out;
        if (result == Z_STREAM_ERROR || result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR) break;
    } while (stream.avail_out == 0 && total <= cap);
    if (consumed) *consumed = count - stream.avail_in;
    inflateEnd(&stream);
    return total;
}

bool parseId3v2Header(const std::uint8_t* bytes, std::size_t count, Id3v2Header& out) {
    if (bytes == nullptr || count < kId3v2HeaderBytes || std::memcmp(bytes, "ID3", 3) != 0) return false;
    const std::uint8_t major = bytes[3];
    // A revision byte of 0xFF is rejected.
    if (major < 2 || major > 4 || bytes[4] == 0xFF) return false;
    // Allowed flag bits: 2.2 has unsynchronisation and compression (0xC0), 2.3 adds experimental
    // (0xE0), and 2.4 adds footer (0xF0).
    const std::uint8_t defined = major == 2 ? 0xC0 : major == 3 ? 0xE0 : 0xF0;
    if ((bytes[5] & ~defined) != 0 || !syncsafeBytes(bytes + 6)) return false;
    out.major = major;
    out.revision = bytes[4];
    out.flags = bytes[5];
    out.bodySize = syncsafe(bytes + 6);
    out.footer = major == 4 && (out.flags & kId3v2Footer) != 0;
    return true;
}

bool Id3v2Layout::walk(const std::uint8_t* tag, std::size_t count) {
    if (!parseId3v2Header(tag, count, header_)) return false;
    // Only the first reason is kept; walk usually goes on, so the frames before a fault are still
    // listed.
    const auto why = [this](std::string reason) {
        if (unreadable_.empty()) unreadable_ = std::move(reason);
    };
    // A tag longer than the bytes given is marked unreadable, but the part that is present is
    // still walked.
    if (header_.completeSize() > count) why("the ID3v2 tag runs past the file");
    if (header_.major == 2 && (header_.flags & kId3v2CompressedOrExtended) != 0) why("a compressed version 2.2 tag");
    if (header_.footer) why("the ID3v2 tag has a footer");

    body_ = tag + kId3v2HeaderBytes;
    // The body is clamped to the bytes present: with count 100 and bodySize 200 it is 90.
    bodySize_ = std::min<std::size_t>(header_.bodySize, count - kId3v2HeaderBytes);
    // Before version 2.4 unsynchronisation covers the whole tag, sizes
    // included; 2.4 marks it frame by frame.
    if (header_.major < 4 && (header_.flags & kId3v2Unsynchronised) != 0) {
        // body_ then points into resynchronised_, which is why the layout cannot be copied.
        resynchronised_ = resynchronised(body_, bodySize_);
        body_ = resynchronised_.data();
        bodySize_ = resynchronised_.size();
    }

    std::size_t pos = 0;
    if (header_.major >= 3 && (header_.flags & kId3v2CompressedOrExtended) != 0) {
        if (header_.major == 3) {
            why("an extended header in a version 2.3 tag");
            // Returning here leaves frames_ empty, as TagLib reads no frame in this case.
            return true;
        }
        // Version 2.4: a syncsafe size that counts itself.
        if (bodySize_ < 6 || !syncsafeBytes(body_) || syncsafe(body_) < 6 || syncsafe(body_) > bodySize_) {
            why("an extended header that does not fit the tag");
            return true;
        }
        pos = syncsafe(body_);
    }

    const std::size_t headerBytes = frameHeaderBytes(header_.major);
    // A zero byte where an id would start begins the padding.
    while (pos < bodySize_ && body_[pos] != 0) {
        // The count is checked before each frame is added, so frames_ ends up holding at most one
        // frame over the limit.
        if (frames_.size() > kMaxId3v2Frames) return true;  // withinBounds says why
        if (bodySize_ - pos < headerBytes) {
            why("a frame header runs past the ID3v2 tag");
            return true;
        }
        Id3v2Frame frame;
        std::uint32_t size = 0;
        std::string reason;
        if (!readFrameHeader(body_ + pos, header_.major, frame, size, reason)) {
            why(reason);
            return true;
        }
        if (size == 0) {
            why("a frame of size 0 (" + frame.id + ")");
            return true;
        }
        // With a data length indicator, a frame needs more than its 4 length bytes to hold any
        // data.
        if (header_.major == 4 && (frame.flags & kDataLength24) != 0 && size <= kDataLengthBytes) {
            why("a frame too short for its data length (" + frame.id + ")");
            return true;
        }
        // This subtraction cannot wrap, because the check above guarantees at least headerBytes
        // remain.
        if (size > bodySize_ - pos - headerBytes) {
            why("a frame runs past the ID3v2 tag (" + frame.id + ")");
            return true;
        }
        // Flag and text faults are only noted; the frame's size is still known, so the walk goes
        // on to the next frame.
        if (!flagsReadable(frame, header_.major, reason)) why(reason);
        // Text is checked only in frames stored plain, because compressed or unsynchronised data
        // cannot be read in place.
        if (storedPlain(frame, header_.major) && !textReadable(frame, body_ + pos + headerBytes, size, reason))
            why(reason);
        frame.offset = pos;
        frame.bytes = headerBytes + size;
        frames_.push_back(std::move(frame));
        pos += headerBytes + size;
    }
    // Whatever follows the last frame must be all zero bytes up to the body's end.
    for (; pos < bodySize_; ++pos) {
        if (body_[pos] != 0) {
            why("bytes inside the ID3v2 tag that are neither a frame nor padding");
            break;
        }
    }
    return true;
}

bool Id3v2Layout::withinBounds(std::string& why) const {
    if (header_.completeSize() > kMaxId3v2TagBytes) {
        why = "the ID3v2 tag claims " + std::to_string(header_.completeSize()) + " bytes, more than the " +
              mebibytes(kMaxId3v2TagBytes) + " a tag may hold";
        return false;
    }
    if (frames_.size() > kMaxId3v2Frames) {
        why = "the ID3v2 tag holds more than " + std::to_string(kMaxId3v2Frames) + " frames";
        return false;
    }
    const std::size_t headerBytes = frameHeaderBytes(header_.major);
    std::uint64_t total = 0, parsed = 0, inflatedFrom = 0;
    for (const Id3v2Frame& frame : frames_) {
        const std::size_t size = frame.bytes - headerBytes;
        const std::uint8_t* data = body_ + frame.offset + headerBytes;
        // room shrinks as the inflated total grows; once the total reaches the maximum it is 0,
        // and each later inflation stops after its first round.
        const std::uint64_t room = kMaxId3v2TagBytes - std::min<std::uint64_t>(total, kMaxId3v2TagBytes);
        std::uint64_t plain = size, read = 0;
        if (!compressed(frame, header_.major) || encrypted(frame, header_.major) || size <= kDataLengthBytes) {
            // Stored as it is.
        } else if (header_.major == 4 &&
                   ((header_.flags & kId3v2Unsynchronised) != 0 || (frame.flags & kUnsynchronised24) != 0)) {
            // TagLib undoes the frame's unsynchronisation, then inflates.
            const std::vector<std::uint8_t> bytes = resynchronised(data, size);
            plain = inflatedSize(bytes.data() + kDataLengthBytes, bytes.size() - kDataLengthBytes, room, &read);
        } else {
            // TagLib inflates from the frame's data on to the end of the tag.
            const std::uint8_t* from = data + kDataLengthBytes;
            // The input runs from after the 4 length bytes to the end of the body, not just to the
            // end of the frame.
            plain = inflatedSize(from, static_cast<std::size_t>(body_ + bodySize_ - from), room, &read);
        }
        // A frame's stream ends inside the frame; streams that run on over
        // the frames behind them would have TagLib inflate the tag again for
        // each of them.
        inflatedFrom += read;
        // inflatedFrom adds up the compressed bytes each stream consumed, so streams that overlap
        // later frames are counted once for each frame.
        if (inflatedFrom > kMaxId3v2TagBytes) {
            why = "the ID3v2 tag's compressed frames run over more than " + mebibytes(kMaxId3v2TagBytes) +
                  " of it together (" + frame.id + ")";
            return false;
        }
        total += plain;
        // A frame kept as bytes counts toward the total but not toward the parsed data.
        if (!keptAsBytes(frame.id)) parsed += plain;
        if (total > kMaxId3v2TagBytes) {
            why = "the ID3v2 tag's frames hold more than " + mebibytes(kMaxId3v2TagBytes) + " once inflated (" +
                  frame.id + ")";
            return false;
        }
        if (parsed > kMaxId3v2ParsedBytes) {
            why = "the ID3v2 tag's texts and lists hold more than " + mebibytes(kMaxId3v2ParsedBytes) + " (" +
                  frame.id + ")";
            return false;
        }
    }
    return true;
}

// A bad header gives its own reason; otherwise the result is the first reason walk recorded, with
// an empty reason meaning true.
bool id3v2TagReadWhole(const std::uint8_t* tag, std::size_t count, std::string& why) {
    Id3v2Layout layout;
    if (!layout.walk(tag, count)) {
        why = "not a valid ID3v2 header";
        return false;
    }
    why = layout.unreadable();
    return why.empty();
}

std::vector<std::uint8_t> unsynchronised(const std::uint8_t* p, std::size_t n) {
    std::vector<std::uint8_t> out;
    out.reserve(n + n / 64);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        // FF E0 becomes FF 00 E0, FF 00 becomes FF 00 00, and a trailing FF becomes FF 00;
        // resynchronised turns each of these back.
        if (p[i] == 0xFF && (i + 1 == n || p[i + 1] >= 0xE0 || p[i + 1] == 0x00)) out.push_back(0x00);
    }
    return out;
}

}  // namespace HV::DB
