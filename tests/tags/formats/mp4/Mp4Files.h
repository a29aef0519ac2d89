// MP4 files made in memory for the tag tests: atoms put together by hand,
// so a test says exactly which layout it means; and a walker of our own
// over a file's chunk offsets, to see where they point.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace HV::DB::mp4files {

inline std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(std::uint32_t v) { return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v)); }
inline std::string be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v)); }
inline std::uint32_t get32(const std::string& b, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(b[at])} << 24 | std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8 | static_cast<unsigned char>(b[at + 3]);
}
inline std::uint64_t get64(const std::string& b, std::size_t at) { return std::uint64_t{get32(b, at)} << 32 | get32(b, at + 4); }

// An atom: its size, its four-character type, its payload.
inline std::string atom(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}
inline std::string data(std::uint32_t kind, const std::string& value) {
    return atom("data", be32(kind) + be32(0) + value);
}
inline std::string textItem(const std::string& type, const std::string& utf8) { return atom(type, data(1, utf8)); }
inline std::string freeform(const std::string& mean, const std::string& name, const std::string& value) {
    return atom("----", atom("mean", be32(0) + mean) + atom("name", be32(0) + name) + data(1, value));
}
inline std::string tmpo(std::uint16_t bpm) { return atom("tmpo", data(21, be16(bpm))); }
inline std::string trkn(std::uint16_t number, std::uint16_t count) {
    return atom("trkn", data(0, be16(0) + be16(number) + be16(count) + be16(0)));
}
// A text item whose 'data' holds UTF-16 big-endian text (type 2).
inline std::string utf16Item(const std::string& type, const std::u16string& text) {
    std::string value;
    for (const char16_t unit : text) value += be16(static_cast<std::uint16_t>(unit));
    return atom(type, data(2, value));
}
// A 'meta' of the handler, holding the atoms after its 'hdlr'.
inline std::string metaOf(const std::string& handler, const std::string& atoms) {
    return atom("meta", be32(0) + atom("hdlr", be32(0) + be32(0) + handler + std::string(9, '\0')) + atoms);
}
// A key-indexed list as ffmpeg writes it with use_metadata_tags: a 'meta'
// of handler 'mdta' whose 'keys' name its 'ilst' items by number.
inline std::string keyedMeta(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string keys = be32(0) + be32(static_cast<std::uint32_t>(values.size()));
    std::string items;
    for (std::size_t i = 0; i < values.size(); ++i) {
        keys += be32(static_cast<std::uint32_t>(8 + values[i].first.size())) + "mdta" + values[i].first;
        items += atom(be32(static_cast<std::uint32_t>(i + 1)), data(1, values[i].second));
    }
    return metaOf("mdta", atom("keys", keys) + atom("ilst", items));
}
// This program's container atom around container bytes.
inline std::string containerItem(const std::string& bytes) {
    return atom("HVSL", atom("HVCB", atom("data", bytes)));
}
// Serato's marker atom at the top level: cue 1 at startMs (below 2^24),
// every other slot unset, then padding zero bytes. An entry: a set flag (0:
// set), the start in three 8-bit digits, an end flag, the end, then colour
// and kind bytes.
inline std::string seratoMarkers(std::uint32_t startMs, std::size_t padding = 0) {
    std::string object = std::string("\x02\x05", 2) + be32(14);
    for (int i = 0; i < 14; ++i) {
        std::string entry(19, '\0');
        entry[0] = i == 0 ? 0 : 0x7F;
        if (i == 0) {
            entry[1] = static_cast<char>(startMs >> 16);
            entry[2] = static_cast<char>(startMs >> 8);
            entry[3] = static_cast<char>(startMs);
        }
        entry[4] = 0x7F;
        object += entry;
    }
    const std::string payload = std::string("application/octet-stream") + be16(0) + "Serato Markers_" + '\0' +
                                object + std::string(padding, '\0');
    return atom("----", atom("data", atom("mark", payload)));
}

// How a made file is laid out.
struct Layout {
    bool moovFirst = true;        // 'moov' before the media
    bool wideOffsets = false;     // 'co64' instead of 'stco'
    int mdats = 1;                // media atoms, each with three chunks
    bool fragment = false;        // a 'moof' in front of the media
    bool freeAtoms = false;       // 'free' atoms at the top level and in the 'ilst'
    bool withIlst = true;         // udta/meta/ilst present
    std::string items;            // the 'ilst' items
    std::string topLevelExtra;    // atoms at the end of the file
    std::string udta;             // when not empty, the 'udta' payload in place of udta/meta/ilst
    std::string moovExtra;        // atoms at the end of the 'moov'
};

inline std::string mediaPayload(int index) {
    std::string bytes(300, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + index * 31 + 1);
    return bytes;
}

inline std::string moovWith(const Layout& l, const std::vector<std::uint64_t>& offsets) {
    std::string entries;
    for (std::uint64_t o : offsets) entries += l.wideOffsets ? be64(o) : be32(static_cast<std::uint32_t>(o));
    const std::string table = atom(l.wideOffsets ? "co64" : "stco", be32(0) + be32(static_cast<std::uint32_t>(offsets.size())) + entries);
    const std::string stbl = atom("stbl", atom("stsd", be32(0) + be32(0)) + atom("stsz", be32(0) + be32(100) + be32(3)) + table);
    const std::string trak = atom("trak", atom("tkhd", std::string(84, '\1')) +
                                              atom("mdia", atom("mdhd", std::string(24, '\2')) + atom("minf", stbl)));
    std::string moov = atom("mvhd", std::string(100, '\3')) + trak;
    if (!l.udta.empty()) {
        moov += atom("udta", l.udta);
    } else if (l.withIlst) {
        const std::string items = l.items + (l.freeAtoms ? atom("free", std::string(16, '\0')) : "");
        moov += atom("udta", metaOf("mdirappl", atom("ilst", items)));
    }
    return atom("moov", moov + l.moovExtra);
}

// A file of the layout; its chunk offsets point at 0, 100 and 200 bytes
// into each media atom's payload.
inline std::string mp4File(const Layout& l) {
    const std::string ftyp = atom("ftyp", std::string("M4A ") + be32(0) + "M4A mp42isom");
    std::vector<std::string> mdats;
    for (int i = 0; i < l.mdats; ++i) mdats.push_back(atom("mdat", mediaPayload(i)));
    const std::string freeTop = l.freeAtoms ? atom("free", std::string(24, '\0')) : "";
    const std::string moof = l.fragment ? atom("moof", atom("mfhd", be32(0) + be32(1))) : "";
    const std::size_t moovSize = moovWith(l, std::vector<std::uint64_t>(3 * mdats.size(), 0)).size();
    std::vector<std::uint64_t> offsets;
    std::size_t at = ftyp.size() + freeTop.size() + (l.moovFirst ? moovSize : 0) + moof.size();
    for (const std::string& m : mdats) {
        for (int c = 0; c < 3; ++c) offsets.push_back(at + 8 + 100 * c);
        at += m.size();
    }
    std::string file = ftyp + freeTop;
    if (l.moovFirst) file += moovWith(l, offsets);
    file += moof;
    for (const std::string& m : mdats) file += m;
    if (!l.moovFirst) file += moovWith(l, offsets);
    return file + l.topLevelExtra;
}

// The chunk offsets of a file's tables, walked without the program's code.
inline std::vector<std::uint64_t> chunkOffsets(const std::string& b, std::size_t at = 0, std::size_t end = std::string::npos) {
    static const std::vector<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl"};
    std::vector<std::uint64_t> out;
    if (end == std::string::npos) end = b.size();
    while (at + 8 <= end) {
        const std::uint32_t size = get32(b, at);
        if (size < 8 || at + size > end) break;
        const std::string type = b.substr(at + 4, 4);
        if (type == "stco" || type == "co64") {
            const std::uint32_t n = get32(b, at + 12);
            for (std::uint32_t i = 0; i < n; ++i)
                out.push_back(type == "co64" ? get64(b, at + 16 + 8 * i) : get32(b, at + 16 + 4 * i));
        } else {
            for (const std::string& c : kContainers) {
                if (type == c) {
                    const auto inner = chunkOffsets(b, at + 8, at + size);
                    out.insert(out.end(), inner.begin(), inner.end());
                }
            }
        }
        at += size;
    }
    return out;
}

// The payloads of a file's top-level 'mdat' atoms, joined.
inline std::string mediaOf(const std::string& b) {
    std::string out;
    std::size_t at = 0;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = get32(b, at);
        if (size < 8 || at + size > b.size()) break;
        if (b.compare(at + 4, 4, "mdat") == 0) out += b.substr(at + 8, size - 8);
        at += size;
    }
    return out;
}

}  // namespace HV::DB::mp4files
