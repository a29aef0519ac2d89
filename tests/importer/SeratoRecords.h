// Builds Serato library files for tests and benchmarks: records of
// {4-byte tag, big-endian u32 length, payload}, texts in UTF-16BE. Each
// function gives the bytes of one piece, so a file is the concatenation of
// its records, and a malformed file is a well-formed one cut or given a
// wrong length.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace serato {

inline std::string word(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

inline std::string utf16be(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

// A record whose length field says `length`, whatever the payload holds.
inline std::string recordClaiming(std::string_view tag, std::uint32_t length, const std::string& payload) {
    return std::string(tag.substr(0, 4)) + word(length) + payload;
}

inline std::string record(std::string_view tag, const std::string& payload) {
    return recordClaiming(tag, static_cast<std::uint32_t>(payload.size()), payload);
}

inline std::string text(std::string_view tag, std::u16string_view value) { return record(tag, utf16be(value)); }

inline std::string databaseVersion() { return text("vrsn", u"2.0/Serato Scratch LIVE Database"); }
inline std::string crateVersion() { return text("vrsn", u"1.0/Serato ScratchLive Crate"); }

// An 'otrk' record holding the given sub-records.
inline std::string track(std::initializer_list<std::string> subRecords) {
    std::string payload;
    for (const std::string& sub : subRecords) payload += sub;
    return record("otrk", payload);
}

// A database track as Serato writes one: the path among other fields.
inline std::string databaseTrack(std::u16string_view path) {
    return track({text("ttyp", u"mp3"), text("pfil", path), text("tsng", u"Title"), record("bhrt", word(1))});
}

inline std::string crateTrack(std::u16string_view path) { return track({text("ptrk", path)}); }

}  // namespace serato
