// Text conversions between the program's UTF-16 text and byte text in the few
// encodings that tags, the console, the log and the XML support use, plus small
// helpers for copying and comparing wide text.
//
// The code pages are the program's own tables (src/platform/Text.h), so the
// results never depend on the user's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "krn/WString.h"

namespace HV::KRN {

// The encoding argument of decodeText and encodeText. Any value above 5 (or
// below 0) means UTF-8 as well.
enum ETextEncoding : std::int32_t {
    kTextEncodingWindows1252 = 0,
    kTextEncodingAnsi = 1,          // the ANSI code page; Windows-1252 here, so runs are deterministic
    kTextEncodingMacintosh = 2,     // Mac Roman
    kTextEncodingLatin1 = 3,        // read and written as Windows-1252
    kTextEncodingPercentUtf8 = 4,   // decoding: %XX escapes first, then UTF-8
    kTextEncodingUtf8 = 5
};

// A non-owning view {pointer to the first character, length in characters} of
// a wide or a narrow string. One type for both, with a flag telling which, so
// output routines take either without copying. The viewed string must outlive
// the view.
class TextRef {
public:
    TextRef(const WString& text) : data_(text.data()), length_(text.size()), wide_(true) {}
    TextRef(const std::string& text) : data_(text.data()), length_(text.size()), wide_(false) {}
    TextRef(const WChar* text, std::size_t length) : data_(text), length_(length), wide_(true) {}
    TextRef(const char* text, std::size_t length) : data_(text), length_(length), wide_(false) {}

    bool isWide() const { return wide_; }
    std::size_t length() const { return length_; }
    // The characters; the one of the other width is null.
    const WChar* wideData() const { return wide_ ? static_cast<const WChar*>(data_) : nullptr; }
    const char* narrowData() const { return wide_ ? nullptr : static_cast<const char*>(data_); }

private:
    const void* data_;
    std::size_t length_;
    bool wide_;
};

// One escape of the texts kept in lists separated by ';': inside an item the
// escaped text stands for the plain one.
struct SeparatorEscape {
    WStringView escaped;
    WStringView plain;
};
// A backslash is kept as "\b" and ';' as "\s", so an item never holds the
// separator and every escape starts with the one character that is itself
// escaped. Nothing in this program keeps such lists yet.
inline constexpr SeparatorEscape SeparatorEscapes[2] = {{u"\\b", u"\\"}, {u"\\s", u";"}};

// Bytes to wide text. The bytes end at the view's length or at the first NUL,
// whichever comes first. A wide view is returned as it is (up to its first
// NUL): it is text already.
WString decodeText(TextRef bytes, std::int32_t encoding);
// Wide text (up to its first NUL unit) to bytes. A character the code page
// cannot hold becomes '?' and sets *usedDefaultCharacter; for UTF-8 that is
// always false (a lone surrogate becomes U+FFFD).
std::string encodeText(WStringView text, std::int32_t encoding, bool* usedDefaultCharacter = nullptr);
// nullptr gives an empty text.
WString fromUTF8(const char* text);
std::string toUTF8(WStringView text);

// Each byte of the view becomes one unit, sign-extended (0x80..0xFF become
// 0xFF80..0xFFFF); meant for ASCII text. A wide view is returned as it is.
WString widenBytes(TextRef bytes);

// Copies the NUL-terminated source into a buffer of maxUnits units, always
// NUL-terminating it (when maxUnits > 0). When the source does not fit, the
// last unit of the buffer holds the NUL, and a high surrogate left in front of
// it is dropped too, so no half pair remains. Returns the units kept (without
// the NUL).
std::size_t copyWide(WChar* target, const WChar* source, std::size_t maxUnits);
// The same for a byte source, each byte sign-extended; nothing in front of the
// NUL is dropped (a byte is never half a pair).
std::size_t copyNarrowToWide(WChar* target, const char* source, std::size_t maxUnits);

// -1, 0 or 1. Ignoring case, the texts are compared by their case-folded code
// points (the program's one folding); otherwise by code points. Both end at
// their first NUL unit.
int compareTextLocale(WStringView a, WStringView b, bool caseSensitive);
// The key by which compareTextLocale orders a text ignoring case: its
// case-folded code points up to its first NUL. For a text compared many
// times (the values of an ordered index), made once and kept.
WString caseFoldKey(WStringView text);
// -1, 0 or 1: two keys of caseFoldKey compared as compareTextLocale compares
// their texts ignoring case; 0 only for equal keys.
int compareCaseFoldKeys(WStringView a, WStringView b);
// Unit by unit, each byte of narrow sign-extended, both ending at their first
// NUL (or their end): 0 when equal, else the difference of the first
// differing units.
int compareWideNarrow(WStringView wide, std::string_view narrow);
// Each unit upper-cased by the program's simple upper-case mapping.
void upperCaseInPlace(WString& text);
// Same length and the same code units.
bool wstringEquals(const WString& a, const WString& b);

}  // namespace HV::KRN
