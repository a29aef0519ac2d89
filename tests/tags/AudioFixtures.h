// The committed audio fixtures (tests/data/audio, made by
// tools/make-audio-fixtures.py) and the readers we did not write that check
// what the program put into them: ffmpeg decodes the audio, python3-mutagen
// lists the ID3v2 frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/Command.h"
#include "common/Scratch.h"

namespace audio {

inline std::filesystem::path sourceFolder() { return std::filesystem::path(__FILE__).parent_path(); }

inline std::string fixture(const std::string& name) {
    return (sourceFolder() / ".." / "data" / "audio" / name).lexically_normal().string();
}

// A copy of the fixture in the folder, under `as` (the fixture's name when
// empty); the native path.
inline std::string copyFixture(const scratch::Folder& folder, const std::string& name, std::string as = {}) {
    if (as.empty()) as = name;
    const std::string target = folder.native(as);
    scratch::writeBytes(target, scratch::readBytes(fixture(name)));
    return target;
}

// The decoded samples (16-bit little-endian) of the file, as ffmpeg gives
// them; a failed decode fails the test.
inline std::string decodedSamples(const std::string& path) {
    const command::Result r =
        command::run("ffmpeg -nostdin -v error -i " + command::quote(path) + " -f s16le - 2>/dev/null");
    EXPECT_EQ(r.exitCode, 0) << "ffmpeg could not decode " << path;
    EXPECT_FALSE(r.output.empty()) << "ffmpeg decoded nothing from " << path;
    return r.output;
}

// What mutagen reads from a file: key -> values. Empty when the file has
// no tag.
using FrameDump = std::multimap<std::string, std::string>;

// What a dump script (key, tab, value, a line each) prints for the file;
// exit codes 0 and 2 (no tag) are the script's answers.
inline FrameDump dumpOf(const std::string& script, const std::string& path) {
    const command::Result r = command::run("/usr/bin/python3 " + command::quote(script) + " " + command::quote(path));
    FrameDump out;
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << "mutagen could not read " << path;
    std::size_t at = 0;
    while (at < r.output.size()) {
        std::size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) out.emplace(line.substr(0, tab), line.substr(tab + 1));
        at = end + 1;
    }
    return out;
}

// The ID3v2 frames (see mutagen_dump.py for the keys).
inline FrameDump mutagenFrames(const std::string& path) {
    return dumpOf((sourceFolder() / "mutagen_dump.py").string(), path);
}

// Every value of the key, in the order the script printed them.
inline std::vector<std::string> valuesOf(const FrameDump& dump, const std::string& key) {
    std::vector<std::string> out;
    const auto range = dump.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

// The names of the fixtures of a folder under tests/data/audio that end in
// extension, sorted.
inline std::vector<std::string> fixturesIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(fixture(folder))) {
        if (entry.path().extension() == extension) out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The only value of the key; "<none>" or "<several>" otherwise.
inline std::string only(const FrameDump& dump, const std::string& key) {
    const auto n = dump.count(key);
    if (n == 0) return "<none>";
    if (n > 1) return "<several>";
    return dump.find(key)->second;
}

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The bytes a hex text gives (as hex() writes it).
inline std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

inline std::uint32_t bigEndian32(const std::string& b, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(b[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8 | static_cast<unsigned char>(b[at + 3]);
}

// The bytes of an MP3 file behind its leading ID3v2 tag (all of them when it
// has none).
inline std::string afterId3v2(const std::string& file) {
    if (file.size() < 10 || file.compare(0, 3, "ID3") != 0) return file;
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<unsigned char>(file[i]) & 0x7F);
    size += 10;
    if (static_cast<unsigned char>(file[5]) & 0x10) size += 10;  // footer
    return size <= file.size() ? file.substr(size) : std::string();
}

// The chunks of an AIFF file as (id, bytes with header and pad), in file
// order, and the form type first as ("FORM", type).
inline std::vector<std::pair<std::string, std::string>> aiffChunks(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> out;
    if (file.size() < 12 || file.compare(0, 4, "FORM") != 0) return out;
    out.emplace_back("FORM", file.substr(8, 4));
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::size_t size = bigEndian32(file, at + 4);
        const std::size_t total = std::min(file.size() - at, 8 + size + (size & 1));
        out.emplace_back(file.substr(at, 4), file.substr(at, total));
        at += total;
    }
    return out;
}

// The same without the ID3 chunk.
inline std::vector<std::pair<std::string, std::string>> aiffAudioChunks(const std::string& file) {
    auto chunks = aiffChunks(file);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& c : chunks) {
        if (c.first != "ID3 " && c.first != "id3 ") out.push_back(std::move(c));
    }
    return out;
}

}  // namespace audio
