/*
 * Moves text between the program's UTF-16 strings and TagLib through UTF-8, cleans tag text,
 * decodes raw text chunks as UTF-8 or Windows-1252, and narrows TagLib's 64-bit numbers to 32-bit
 * track fields.
 */
#include "tags/TagText.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "krn/TextConversion.h"
#include "platform/Text.h"

namespace HV::DB {

using HV::KRN::WString;

TagLib::String toTagLibString(const WString& text) {
    return TagLib::String(HV::PAL::utf16ToUtf8(text), TagLib::String::UTF8);
}

WString fromTagLibString(const TagLib::String& text) {
    // to8Bit(true) asks TagLib for UTF-8, so no character is narrowed to Latin-1 on the way back.
    return HV::PAL::utf8ToUtf16(text.to8Bit(true));
}

WString cleanTagText(const WString& text) {
    constexpr char16_t kCombiningDiaeresis = 0x0308;
    WString out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // The diaeresis itself is never kept: after one of the six base letters it composes (u
        // followed by U+0308 becomes ü), and after any other unit, or at the start, it is just
        // dropped.
        if (c == kCombiningDiaeresis) {
            if (!out.empty()) {
                char16_t& base = out.back();
                switch (base) {
                    case u'A': base = 0x00C4; break;
                    case u'O': base = 0x00D6; break;
                    case u'U': base = 0x00DC; break;
                    case u'a': base = 0x00E4; break;
                    case u'o': base = 0x00F6; break;
                    case u'u': base = 0x00FC; break;
                    default: break;
                }
            }
            continue;
        }
        out.push_back(c < 32 ? u' ' : c);
    }
    // Checked after controls became spaces, so a text of only tabs and newlines also ends empty.
    if (out.find_first_not_of(u' ') == WString::npos) out.clear();
    return out;
}

WString decodeChunkText(const std::uint8_t* bytes, std::size_t count) {
    count = std::min(count, kMaxChunkTextBytes);
    count = static_cast<std::size_t>(std::find(bytes, bytes + count, std::uint8_t{0}) - bytes);
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    std::size_t at = 0;
    bool utf8 = true;
    while (at < count) {
        const HV::PAL::Utf8Sequence sequence = HV::PAL::utf8SequenceAt(text, at);
        if (sequence.length == 0) {
            // A character the cut at the bound split is dropped; anything
            // else that is no UTF-8 makes the text Windows-1252.
            if (sequence.cut && count == kMaxChunkTextBytes) break;
            utf8 = false;
            break;
        }
        at += sequence.length;
    }
    if (utf8) return HV::PAL::utf8ToUtf16(text.substr(0, at));
    // This path decodes all count bytes up to the NUL, not only the part scanned before the bad
    // sequence.
    return HV::KRN::decodeText(HV::KRN::TextRef(text.data(), text.size()), HV::KRN::kTextEncodingWindows1252);
}

// For example, 3000000000 becomes 2147483647 and -3000000000 becomes -2147483648.
std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace HV::DB
