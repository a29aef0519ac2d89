#include "platform/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace HV::PAL {

namespace {

#include "platform/CaseTables.inc"

constexpr char32_t kInvalid = 0xFFFFFFFF;

// utf8SequenceAt, inline for the decoders here.
inline Utf8Sequence sequenceAt(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, 1, false};
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;        // overlong
        else if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;        // overlong
        else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return {0, 1, false};                // 80..C1, F5..FF never start a sequence
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= bytes.size()) return {0, k, true};
        const unsigned char b = byte(at + k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {0, k, false};
    }
    return {length, length, false};
}

// Decodes one UTF-8 sequence at s[i]. Returns the code point and sets length
// to the bytes used; for an invalid sequence returns kInvalid and sets length
// to its maximal subpart (at least 1), so the caller can resume after it.
char32_t decodeOne(std::string_view s, std::size_t i, std::size_t& length) {
    const Utf8Sequence sequence = sequenceAt(s, i);
    if (sequence.length == 0) {
        length = sequence.subpart;
        return kInvalid;
    }
    length = sequence.length;
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (length == 1) return b0;
    char32_t cp = b0 & (0x7Fu >> length);  // the lead byte's bits
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    return cp;
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one code point at s[i]: a valid pair gives the supplementary code
// point, a lone surrogate stands for itself.
char32_t nextCodePoint(std::u16string_view s, std::size_t& i) {
    const char16_t u = s[i++];
    if (isHigh(u) && i < s.size() && isLow(s[i])) {
        const char16_t v = s[i++];
        return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00);
    }
    return u;
}

// Bytes 0x80..0xFF of Windows-1252; the five undefined bytes map to the C1
// control with the same value, as Windows does.
const char16_t kCp1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Bytes 0x80..0xFF of Mac OS Roman (0xDB is the euro sign, 0xF0 the
// private-use Apple logo).
const char16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

int encodeWith(const char16_t (&table)[128], char16_t unit) {
    if (unit < 0x80) return unit;
    for (int i = 0; i < 128; ++i)
        if (table[i] == unit) return 0x80 + i;
    return -1;
}

template <typename T, std::size_t N>
T lookupPair(const T (&pairs)[N][2], T key) {
    const auto* end = pairs + N;
    const auto* it = std::lower_bound(pairs, end, key,
                                      [](const T (&p)[2], T k) { return p[0] < k; });
    return (it != end && (*it)[0] == key) ? (*it)[1] : key;
}

}  // namespace

Utf8Sequence utf8SequenceAt(std::string_view bytes, std::size_t at) { return sequenceAt(bytes, at); }

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t length;
        const char32_t cp = decodeOne(utf8, i, length);
        appendUtf16(out, cp == kInvalid ? kReplacementChar : cp);
        i += length;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) {
        char32_t cp = nextCodePoint(utf16, i);
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacementChar;
        appendUtf8(out, cp);
    }
    return out;
}

bool hasLoneSurrogate(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = nextCodePoint(text, i);
        if (cp >= 0xD800 && cp <= 0xDFFF) return true;
    }
    return false;
}

std::string escapedBytes(std::string_view bytes, EEscapedBytes which) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    constexpr unsigned char kLastC0Control = 0x1F;
    constexpr unsigned char kDelete = 0x7F;
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= kLastC0Control || byte == kDelete ||
            (byte > kDelete && which == EEscapedBytes::kControlsAndNonAscii)) {
            shown += "\\x";
            shown += kHexDigits[byte >> 4];
            shown += kHexDigits[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string toNative(std::u16string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        const char16_t u = path[i];
        if (u == u'\\') { out.push_back('/'); ++i; continue; }
        if (u == kBackslashInName) { out.push_back('\\'); ++i; continue; }
        char32_t cp = nextCodePoint(path, i);
        if (cp >= kRawByteBase + 0x80 && cp <= kRawByteBase + 0xFF) {
            out.push_back(static_cast<char>(cp - kRawByteBase));
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacementChar;
        appendUtf8(out, cp);
    }
    return out;
}

std::u16string nameAsText(std::u16string name) {
    for (char16_t& unit : name) {
        if (unit == kBackslashInName) unit = u'\\';
    }
    return name;
}

std::u16string fromNative(std::string_view native) {
    std::u16string out;
    out.reserve(native.size());
    std::size_t i = 0;
    while (i < native.size()) {
        std::size_t length;
        const char32_t cp = decodeOne(native, i, length);
        // U+F05C spelled out in a name would come back as '\' from toNative,
        // so it is kept as raw bytes like invalid UTF-8.
        if (cp == kInvalid || cp == kBackslashInName) {
            for (std::size_t k = 0; k < length; ++k)
                out.push_back(static_cast<char16_t>(
                    kRawByteBase + static_cast<unsigned char>(native[i + k])));
        } else if (cp == '/') {
            out.push_back(u'\\');
        } else if (cp == '\\') {
            out.push_back(kBackslashInName);
        } else {
            appendUtf16(out, cp);
        }
        i += length;
    }
    return out;
}

char16_t decodeCp1252(std::uint8_t byte) {
    return byte < 0x80 ? byte : kCp1252[byte - 0x80];
}

int encodeCp1252(char16_t unit) { return encodeWith(kCp1252, unit); }

char16_t decodeMacRoman(std::uint8_t byte) {
    return byte < 0x80 ? byte : kMacRoman[byte - 0x80];
}

int encodeMacRoman(char16_t unit) { return encodeWith(kMacRoman, unit); }

char32_t foldCase(char32_t codePoint) {
    if (codePoint < 0x80) {
        return (codePoint >= 'A' && codePoint <= 'Z') ? codePoint + 0x20 : codePoint;
    }
    return lookupPair(kFoldPairs, codePoint);
}

char16_t upperCaseUnit(char16_t unit) {
    if (unit < 0x80) {
        return (unit >= 'a' && unit <= 'z') ? static_cast<char16_t>(unit - 0x20) : unit;
    }
    return lookupPair(kUpperPairs, unit);
}

std::u16string foldedText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // No folding makes or takes apart a surrogate pair, and a lone surrogate
    // never stands where it would pair with its neighbour, so the key reads
    // back as the same code points.
    for (std::size_t i = 0; i < text.size();) appendUtf16(out, foldCase(nextCodePoint(text, i)));
    return out;
}

int compareCodePoints(std::u16string_view a, std::u16string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t k = 0;
    // Four units at a time across the common start (keys of one folder
    // share most of their length), then one by one.
    for (std::uint64_t x = 0, y = 0; k + 4 <= common; k += 4) {
        std::memcpy(&x, a.data() + k, sizeof x);
        std::memcpy(&y, b.data() + k, sizeof y);
        if (x != y) break;
    }
    while (k < common && a[k] == b[k]) ++k;
    if (k == common) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    // Below the surrogates a unit is its code point.
    if (a[k] < 0xD800 && b[k] < 0xD800) return a[k] < b[k] ? -1 : 1;
    // Else by code points from the one that holds the difference: a high
    // surrogate just before it may pair with the differing unit. The units
    // before are the same in both, so both texts are read alike up to there.
    std::size_t i = k > 0 && isHigh(a[k - 1]) ? k - 1 : k;
    std::size_t j = i;
    while (i < a.size() && j < b.size()) {
        const char32_t x = nextCodePoint(a, i);
        const char32_t y = nextCodePoint(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int compareFolded(std::u16string_view a, std::u16string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = foldCase(nextCodePoint(a, i));
        const char32_t y = foldCase(nextCodePoint(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace HV::PAL
