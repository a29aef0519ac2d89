#include "importer/ConsoleStreams.h"

#include "platform/Text.h"

namespace HV::Importer {

std::string consoleText(const KRN::WString& text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    constexpr unsigned char kLastC0Control = 0x1F;
    constexpr unsigned char kDelete = 0x7F;
    // Escaped after the conversion: in UTF-8 these bytes stand only for
    // themselves, never inside another character's sequence.
    const std::string native = PAL::toNative(text);
    std::string shown;
    shown.reserve(native.size());
    for (const char c : native) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= kLastC0Control || byte == kDelete) {
            shown += "\\x";
            shown += kHexDigits[byte >> 4];
            shown += kHexDigits[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace HV::Importer
