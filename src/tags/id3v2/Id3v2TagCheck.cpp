#include "tags/id3v2/Id3v2TagCheck.h"

#include <cstring>
#include <vector>

namespace HV::DB {

namespace {

constexpr std::uint8_t kUnsynchronised = 0x80;
// Version 2.2: the whole tag is compressed; 2.3 and 2.4: an extended header.
constexpr std::uint8_t kCompressedOrExtended = 0x40;
constexpr std::uint8_t kFooter = 0x10;

std::uint32_t syncsafe(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 21 | std::uint32_t{p[1]} << 14 | std::uint32_t{p[2]} << 7 | p[3];
}

bool syncsafeBytes(const std::uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }

// Every FF 00 becomes FF: the bytes before unsynchronisation.
std::vector<std::uint8_t> resynchronised(const std::uint8_t* p, std::size_t n) {
    std::vector<std::uint8_t> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(p[i]);
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) ++i;
    }
    return out;
}

bool isFrameIdCharacter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where the first text of a frame starts after its encoding byte, for the
// frames whose text TagLib decodes by that byte; 0 for any other frame.
std::size_t textStart(const std::string& id) {
    if (id == "COMM" || id == "USLT" || id == "COM" || id == "ULT") return 4;  // encoding, language
    if (!id.empty() && id[0] == 'T') return 1;
    return 0;
}

// One frame's header as its version lays it out.
struct FrameHeader {
    std::string id;
    std::uint32_t size = 0;
    std::uint16_t flags = 0;
};

std::size_t frameHeaderBytes(std::uint8_t major) { return major == 2 ? 6 : 10; }

bool readFrameHeader(const std::uint8_t* p, std::uint8_t major, FrameHeader& out, std::string& why) {
    const std::size_t idBytes = major == 2 ? 3 : 4;
    for (std::size_t i = 0; i < idBytes; ++i) {
        if (!isFrameIdCharacter(p[i])) {
            why = "bytes inside the ID3v2 tag that are neither a frame nor padding";
            return false;
        }
    }
    out.id.assign(reinterpret_cast<const char*>(p), idBytes);
    if (major == 2) {
        out.size = std::uint32_t{p[3]} << 16 | std::uint32_t{p[4]} << 8 | p[5];
    } else if (major == 3) {
        out.size = std::uint32_t{p[4]} << 24 | std::uint32_t{p[5]} << 16 | std::uint32_t{p[6]} << 8 | p[7];
    } else {
        if (!syncsafeBytes(p + 4)) {
            why = "a frame size that is not syncsafe (" + out.id + ")";
            return false;
        }
        out.size = syncsafe(p + 4);
    }
    if (major >= 3) out.flags = static_cast<std::uint16_t>(p[8] << 8 | p[9]);
    return true;
}

// What in the frame's flags TagLib cannot read back: false, with why.
bool flagsReadable(const FrameHeader& frame, std::uint8_t major, std::string& why) {
    const std::uint8_t format = frame.flags & 0xFF;
    const bool encrypted = major == 3 ? (format & 0x40) != 0 : major == 4 && (format & 0x04) != 0;
    const bool grouped = major == 3 ? (format & 0x20) != 0 : major == 4 && (format & 0x40) != 0;
    if (encrypted) why = "an encrypted frame (" + frame.id + ")";
    else if (grouped) why = "a grouped frame (" + frame.id + ")";
    return !encrypted && !grouped;
}

// Whether the frame's data is stored as it is, without compression or
// unsynchronisation of its own.
bool storedPlain(const FrameHeader& frame, std::uint8_t major) {
    const std::uint8_t format = frame.flags & 0xFF;
    if (major == 3) return (format & 0x80) == 0;
    if (major == 4) return (format & 0x0B) == 0;
    return true;
}

// Every UTF-16 string of the frame that is not empty starts with a
// byte-order mark: TagLib reads one without as empty.
bool textReadable(const FrameHeader& frame, const std::uint8_t* data, std::string& why) {
    constexpr std::uint8_t kUtf16WithBom = 1;
    std::size_t pos = textStart(frame.id);
    if (pos == 0 || data[0] != kUtf16WithBom) return true;
    while (pos + 1 < frame.size) {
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
        for (pos += 2; pos + 1 < frame.size && !(data[pos] == 0 && data[pos + 1] == 0); pos += 2) {
        }
        pos += 2;
    }
    return true;
}

}  // namespace

bool parseId3v2Header(const std::uint8_t* bytes, std::size_t count, Id3v2Header& out) {
    if (bytes == nullptr || count < kId3v2HeaderBytes || std::memcmp(bytes, "ID3", 3) != 0) return false;
    const std::uint8_t major = bytes[3];
    if (major < 2 || major > 4 || bytes[4] == 0xFF) return false;
    const std::uint8_t defined = major == 2 ? 0xC0 : major == 3 ? 0xE0 : 0xF0;
    if ((bytes[5] & ~defined) != 0 || !syncsafeBytes(bytes + 6)) return false;
    out.major = major;
    out.flags = bytes[5];
    out.bodySize = syncsafe(bytes + 6);
    out.footer = major == 4 && (out.flags & kFooter) != 0;
    return true;
}

bool id3v2TagReadWhole(const std::uint8_t* tag, std::size_t count, std::string& why) {
    Id3v2Header header;
    if (!parseId3v2Header(tag, count, header)) {
        why = "not a valid ID3v2 header";
        return false;
    }
    if (header.completeSize() > count) {
        why = "the ID3v2 tag runs past the file";
        return false;
    }
    if (header.major == 2 && (header.flags & kCompressedOrExtended) != 0) {
        why = "a compressed version 2.2 tag";
        return false;
    }
    if (header.footer) {
        why = "the ID3v2 tag has a footer";
        return false;
    }

    const std::uint8_t* body = tag + kId3v2HeaderBytes;
    std::size_t length = header.bodySize;
    // Before version 2.4 unsynchronisation covers the whole tag, sizes
    // included; 2.4 marks it frame by frame.
    std::vector<std::uint8_t> plain;
    if (header.major < 4 && (header.flags & kUnsynchronised) != 0) {
        plain = resynchronised(body, length);
        body = plain.data();
        length = plain.size();
    }

    std::size_t pos = 0;
    if (header.major >= 3 && (header.flags & kCompressedOrExtended) != 0) {
        if (header.major == 3) {
            why = "an extended header in a version 2.3 tag";
            return false;
        }
        // Version 2.4: a syncsafe size that counts itself.
        if (length < 6 || !syncsafeBytes(body) || syncsafe(body) < 6 || syncsafe(body) > length) {
            why = "an extended header that does not fit the tag";
            return false;
        }
        pos = syncsafe(body);
    }

    const std::size_t headerBytes = frameHeaderBytes(header.major);
    while (pos < length && body[pos] != 0) {
        if (length - pos < headerBytes) {
            why = "a frame header runs past the ID3v2 tag";
            return false;
        }
        FrameHeader frame;
        if (!readFrameHeader(body + pos, header.major, frame, why)) return false;
        if (frame.size == 0) {
            why = "a frame of size 0 (" + frame.id + ")";
            return false;
        }
        if (frame.size > length - pos - headerBytes) {
            why = "a frame runs past the ID3v2 tag (" + frame.id + ")";
            return false;
        }
        if (!flagsReadable(frame, header.major, why)) return false;
        if (storedPlain(frame, header.major) && !textReadable(frame, body + pos + headerBytes, why)) return false;
        pos += headerBytes + frame.size;
    }
    for (; pos < length; ++pos) {
        if (body[pos] != 0) {
            why = "bytes inside the ID3v2 tag that are neither a frame nor padding";
            return false;
        }
    }
    return true;
}

}  // namespace HV::DB
