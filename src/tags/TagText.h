// Text and numbers at the edge between the program and TagLib, and the
// clean-up every text read from a tag goes through.
//
// TagLib 1.x keeps UTF-16 units inside its own wide string whatever the
// platform's wchar_t is, so text crosses as UTF-8 in both directions; a Linux
// wchar_t text is never handed to it.
#pragma once

#include <taglib/tstring.h>

#include <cstddef>
#include <cstdint>

#include "krn/WString.h"

namespace HV::DB {

TagLib::String toTagLibString(const HV::KRN::WString& text);
// The whole text, embedded NULs included; a lone surrogate becomes U+FFFD.
HV::KRN::WString fromTagLibString(const TagLib::String& text);

// Every unit below 32 becomes a space; every combining diaeresis (U+0308) is
// removed, composing A, O, U, a, o, u before it into the precomposed letter;
// a text of spaces only becomes empty.
HV::KRN::WString cleanTagText(const HV::KRN::WString& text);

// Most bytes of a text chunk a read takes (a WAV INFO item, an AIFF text
// chunk): its value as other readers show it, bounded however large the
// chunk claims to be.
constexpr std::size_t kMaxChunkTextBytes = 1023;

// A text chunk's value: the bytes up to the first NUL, at most
// kMaxChunkTextBytes of them, as UTF-8 when they are well-formed UTF-8 (a
// character cut at the last byte dropped), else as Windows-1252.
HV::KRN::WString decodeChunkText(const std::uint8_t* bytes, std::size_t count);

// A number TagLib gives (a count, a size, a bit rate) as a track's 32-bit
// field holds it: beyond the field's range, its nearest end.
std::int32_t clampToInt32(std::int64_t value);

}  // namespace HV::DB
