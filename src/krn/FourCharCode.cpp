#include "krn/FourCharCode.h"

namespace HV::KRN {

std::string fourCharCodeText(std::uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>(id >> shift);
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    return text;
}

}  // namespace HV::KRN
