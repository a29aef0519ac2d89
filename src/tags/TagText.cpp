#include "tags/TagText.h"

#include <algorithm>
#include <limits>

#include "platform/Text.h"

namespace HV::DB {

using HV::KRN::WString;

TagLib::String toTagLibString(const WString& text) {
    return TagLib::String(HV::PAL::utf16ToUtf8(text), TagLib::String::UTF8);
}

WString fromTagLibString(const TagLib::String& text) {
    return HV::PAL::utf8ToUtf16(text.to8Bit(true));
}

WString cleanTagText(const WString& text) {
    constexpr char16_t kCombiningDiaeresis = 0x0308;
    WString out;
    out.reserve(text.size());
    for (char16_t c : text) {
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
    if (out.find_first_not_of(u' ') == WString::npos) out.clear();
    return out;
}

std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace HV::DB
