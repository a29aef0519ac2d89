// Text and name conversions at the edge between the program and Linux.
//
// The program's text is UTF-16 (std::u16string). Paths inside the program use
// the backslash form ("\home\me\a.mp3"); Linux sees "/home/me/a.mp3". Every
// Linux name round-trips:
//   - a '\' inside a Linux file name is held as U+F05C,
//   - a byte that is not part of valid UTF-8 is held as the lone surrogate
//     U+DC00 + byte (U+DC80..U+DCFF); so is each byte of a U+F05C spelled
//     out in a Linux name (EF 81 9C), which would otherwise come back as '\'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace HV::PAL {

constexpr char16_t kBackslashInName = 0xF05C;
constexpr char16_t kRawByteBase = 0xDC00;
constexpr char16_t kReplacementChar = 0xFFFD;

// Plain text conversions (not paths). Invalid UTF-8 decodes to U+FFFD per
// maximal subpart; a lone surrogate encodes as U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// The UTF-8 sequence at bytes[at] (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF).
struct Utf8Sequence {
    std::size_t length;  // its bytes when well-formed, else 0
    std::size_t subpart; // the bytes of its maximal subpart (at least 1)
    bool cut;            // not well-formed only because the bytes end first
};
Utf8Sequence utf8SequenceAt(std::string_view bytes, std::size_t at);

// Bytes as a console or trace line shows them: every C0 control and DEL
// (and, for bytes that are no text, every byte above DEL) written as "\xNN",
// two lower-case hex digits; every other byte as it is. A name shown raw
// could move the cursor, recolour or clear the user's terminal, or break a
// line in two.
enum class EEscapedBytes : std::uint8_t {
    kControls,           // UTF-8 text: its multi-byte sequences stay as they are
    kControlsAndNonAscii // raw bytes, such as a four-character code
};
std::string escapedBytes(std::string_view bytes, EEscapedBytes which);

// True when text holds a surrogate that is not half of a pair.
bool hasLoneSurrogate(std::u16string_view text);

// Path conversions. toNative: '\' -> '/', U+F05C -> '\', U+DC80..U+DCFF -> the
// raw byte, everything else UTF-8 (other lone surrogates as U+FFFD).
// fromNative: the exact inverse for every byte string.
std::string toNative(std::u16string_view path);
std::u16string fromNative(std::string_view native);
// A name taken from a path as text to show or store (a title, a list's
// name): U+F05C back to '\'.
std::u16string nameAsText(std::u16string name);

// Code pages. decode* maps every byte (Windows-1252 keeps its five undefined
// bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D as U+0081 ...). encode* returns -1 for a
// unit the code page cannot hold.
char16_t decodeCp1252(std::uint8_t byte);
int encodeCp1252(char16_t unit);
char16_t decodeMacRoman(std::uint8_t byte);
int encodeMacRoman(char16_t unit);

// Locale-independent simple case folding (Unicode CaseFolding.txt, status C
// and S), one code point at a time; the same everywhere in the program.
char32_t foldCase(char32_t codePoint);
// Simple upper-case mapping of one UTF-16 unit (BMP only; surrogates stay).
char16_t upperCaseUnit(char16_t unit);
// Compares the case-folded code points of a and b (a lone surrogate counts as
// its own code point). Result < 0, 0 or > 0.
int compareFolded(std::u16string_view a, std::u16string_view b);
inline bool equalsFolded(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && compareFolded(a, b) == 0;
}
// The case-folded code points of text, in UTF-16 (a lone surrogate stays
// itself): a key made once for a text that is compared many times.
// compareCodePoints of two keys has the sign of compareFolded of their texts.
std::u16string foldedText(std::u16string_view text);
// Compares the code points of a and b (a lone surrogate counts as its own
// code point), unit by unit up to the first difference. < 0, 0 or > 0.
int compareCodePoints(std::u16string_view a, std::u16string_view b);

}  // namespace HV::PAL
