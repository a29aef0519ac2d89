/*
 * Converts between the program's UTF-16 text and byte text, choosing by encoding code.
 * Windows-1252, its aliases and Mac Roman go one unit per byte through the platform tables, and
 * everything else goes through UTF-8, with a percent-escape pass first for
 * kTextEncodingPercentUtf8. Conversions and comparisons first cut their input at the first NUL
 * unit or byte. The remaining functions copy wide text into fixed buffers without leaving half a
 * surrogate pair, and compare or upper-case wide text through the platform's folding and mapping.
 */
#include "krn/TextConversion.h"

#include "platform/Text.h"

namespace HV::KRN {

namespace {

std::string_view untilNul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

WStringView untilNul(WStringView text) {
    const std::size_t nul = text.find(u'\0');
    return nul == WStringView::npos ? text : text.substr(0, nul);
}

WChar signExtend(char byte) {
    // Goes through signed char then int16: byte 0xE9 becomes -23 and then unit 0xFFE9; bytes below
    // 0x80 keep their value.
    return static_cast<WChar>(static_cast<std::int16_t>(static_cast<signed char>(byte)));
}

// Any character that is not a hex digit counts as 0 (an escape of two such
// characters yields the byte 0, which then ends the text).
unsigned hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}

std::string percentDecode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs both its characters inside the text; a shorter one
        // stays as written.
        if (text[i] == '%' && text.size() - i > 2) {
            bytes.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::string encodeCodePage(WStringView text, int (*encodeUnit)(char16_t), bool& usedDefault) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // encodeUnit returns a negative value for a unit its table cannot hold.
        const int byte = encodeUnit(text[i]);
        if (byte >= 0) {
            bytes.push_back(static_cast<char>(byte));
            continue;
        }
        // One default character per code point, so a surrogate pair gives one '?'.
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) ++i;
        bytes.push_back('?');
        usedDefault = true;
    }
    return bytes;
}

}  // namespace

WString decodeText(TextRef bytes, std::int32_t encoding) {
    // Wide views skip the encoding entirely.
    if (bytes.isWide()) return WString(untilNul(WStringView(bytes.wideData(), bytes.length())));
    const std::string_view text = untilNul(std::string_view(bytes.narrowData(), bytes.length()));

    WString result;
    switch (encoding) {
    case kTextEncodingWindows1252:
    case kTextEncodingAnsi:
    case kTextEncodingLatin1:
        result.reserve(text.size());
        for (char c : text) result.push_back(PAL::decodeCp1252(static_cast<std::uint8_t>(c)));
        return result;
    case kTextEncodingMacintosh:
        result.reserve(text.size());
        for (char c : text) result.push_back(PAL::decodeMacRoman(static_cast<std::uint8_t>(c)));
        return result;
    case kTextEncodingPercentUtf8: {
        const std::string decoded = percentDecode(text);
        // Cut again because an escape such as "%00" can put a NUL inside the decoded bytes.
        return PAL::utf8ToUtf16(untilNul(std::string_view(decoded)));
    }
    default:
        // Covers kTextEncodingUtf8 and every value outside 0..4.
        return PAL::utf8ToUtf16(text);
    }
}

std::string encodeText(WStringView text, std::int32_t encoding, bool* usedDefaultCharacter) {
    // Cut once here, so no branch below sees units past a NUL.
    text = untilNul(text);
    bool usedDefault = false;
    std::string result;
    switch (encoding) {
    case kTextEncodingWindows1252:
    case kTextEncodingAnsi:
    case kTextEncodingLatin1:
        result = encodeCodePage(text, &PAL::encodeCp1252, usedDefault);
        break;
    case kTextEncodingMacintosh:
        result = encodeCodePage(text, &PAL::encodeMacRoman, usedDefault);
        break;
    default:
        result = PAL::utf16ToUtf8(text);
        break;
    }
    // usedDefault stays false in the UTF-8 branch; the flag is written even when nothing was
    // replaced.
    if (usedDefaultCharacter) *usedDefaultCharacter = usedDefault;
    return result;
}

WString fromUTF8(const char* text) {
    if (!text) return WString();
    return PAL::utf8ToUtf16(std::string_view(text));
}

std::string toUTF8(WStringView text) { return encodeText(text, kTextEncodingUtf8, nullptr); }

WString widenBytes(TextRef bytes) {
    // A wide view keeps every unit, NULs included; only narrow bytes are widened.
    if (bytes.isWide()) return WString(bytes.wideData(), bytes.length());
    WString result;
    result.reserve(bytes.length());
    for (std::size_t i = 0; i < bytes.length(); ++i) result.push_back(signExtend(bytes.narrowData()[i]));
    return result;
}

std::size_t copyWide(WChar* target, const WChar* source, std::size_t maxUnits) {
    if (maxUnits == 0) return 0;
    std::size_t i = 0;
    // Stops one unit short of maxUnits to leave room for the NUL: with maxUnits 4 and source
    // "abcd", "abc" is copied and i becomes 3.
    for (; i + 1 < maxUnits && source[i] != 0; ++i) target[i] = source[i];
    target[i] = 0;
    // After the loop, source[i] is the first unit not copied; a NUL there means the source fitted,
    // as with maxUnits 4 and "abc", which returns 3.
    if (source[i] == 0) return i;  // all of it fitted
    // Cut: the last unit of the buffer holds the NUL; no half pair may remain.
    if (i > 0 && isHighSurrogate(target[i - 1])) target[--i] = 0;
    return i;
}

std::size_t copyNarrowToWide(WChar* target, const char* source, std::size_t maxUnits) {
    if (maxUnits == 0) return 0;
    std::size_t i = 0;
    // Same bounds as copyWide, but with no surrogate check.
    for (; i + 1 < maxUnits && source[i] != 0; ++i) target[i] = signExtend(source[i]);
    target[i] = 0;
    return i;
}

int compareTextLocale(WStringView a, WStringView b, bool caseSensitive) {
    a = untilNul(a);
    b = untilNul(b);
    const int result = caseSensitive ? PAL::compareCodePoints(a, b) : PAL::compareFolded(a, b);
    // Platform results of any size are reduced to -1, 0 or 1.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

WString caseFoldKey(WStringView text) { return PAL::foldedText(untilNul(text)); }

int compareCaseFoldKeys(WStringView a, WStringView b) {
    // No NUL cut here: keys from caseFoldKey are already cut, so a raw text passed in is compared
    // past its NUL.
    const int result = PAL::compareCodePoints(a, b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int compareWideNarrow(WStringView wide, std::string_view narrow) {
    for (std::size_t i = 0;; ++i) {
        // A view's end reads as NUL, so "ab" against "abc" compares 0 with 'c' at index 2 and
        // returns a negative difference.
        const WChar w = i < wide.size() ? wide[i] : WChar(0);
        const WChar n = i < narrow.size() ? signExtend(narrow[i]) : WChar(0);
        if (w != n) return static_cast<int>(w) - static_cast<int>(n);
        // Equal units that are NUL end both texts at once.
        if (w == 0) return 0;
    }
}

void upperCaseInPlace(WString& text) {
    // Works unit by unit, so each half of a surrogate pair goes through the mapping on its own.
    for (WChar& unit : text) unit = PAL::upperCaseUnit(unit);
}

bool wstringEquals(const WString& a, const WString& b) { return a == b; }

}  // namespace HV::KRN
