#include "krn/FourCharCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace HV::KRN {
namespace {

// The id is the word a big-endian read of the four bytes gives; a byte above
// 0x7F must not spread its sign into the bytes before it.
static_assert(fourCharCode("vrsn") == 0x7672736Eu);
static_assert(fourCharCode("\xFF\x01\x80 ") == 0xFF018020u);

TEST(FourCharCodeTest, TextShowsPrintableBytesAndMarksTheRest) {
    const struct {
        std::uint32_t id;
        const char* text;
    } cases[] = {
        {fourCharCode("otrk"), "otrk"},
        {fourCharCode("ID3 "), "ID3 "},
        {fourCharCode("~ !}"), "~ !}"},
        {0x00000000u, "????"},
        {0x7F1F207Eu, "?? ~"},
        {0x80FF4142u, "??AB"},
        {0x410A4209u, "A?B?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fourCharCodeText(c.id), c.text);
    }
}

}  // namespace
}  // namespace HV::KRN
