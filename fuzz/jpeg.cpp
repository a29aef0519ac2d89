// JPEG decoding of hostile bytes: any input gives a decoded picture or a
// failed load with an empty picture, within the pixel cap.
#include <cstddef>
#include <cstdint>

#include "PictureFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzPictureLoad(data, size, &HV::VUI::Picture::loadJPEG);
}
