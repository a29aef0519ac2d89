// The body shared by the picture-decoder fuzz targets: any input gives a
// decoded picture or a failed load with an empty picture, within the pixel
// cap. The low bit of the size picks the decoder's flag, so both settings
// are reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "krn/Storage.h"
#include "krn/Stream.h"
#include "vui/Picture.h"

using PictureLoader = bool (HV::VUI::Picture::*)(HV::KRN::Stream&, bool);

inline int fuzzPictureLoad(const std::uint8_t* data, std::size_t size, PictureLoader load) {
    using namespace HV;
    if (size > std::numeric_limits<std::int32_t>::max()) return 0;
    std::vector<std::uint8_t> block(data, data + size);
    KRN::MemoryStream stream;
    if (!stream.memoryStorage().openBuffer(KRN::kStorageModeRead, block.empty() ? nullptr : block.data(),
                                           static_cast<std::uint32_t>(block.size()))) {
        return 0;
    }
    VUI::Picture picture;
    const bool loaded = (picture.*load)(stream, (size & 1) != 0);
    if (!loaded && (picture.pixels() != nullptr || picture.width() != 0)) __builtin_trap();
    if (loaded) {
        const std::uint64_t count = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
        if (count == 0 || count > VUI::Picture::kMaxPixels) __builtin_trap();
        // Touch every pixel: the block must hold the whole picture.
        std::uint32_t sum = 0;
        for (std::uint64_t i = 0; i < count; ++i) sum += picture.pixels()[i];
        volatile std::uint32_t keep = sum;
        (void)keep;
    }
    return 0;
}
