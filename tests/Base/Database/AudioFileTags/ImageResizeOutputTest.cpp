// Thumbnail pixels decide cover-art ids, so the resampler's output must stay
// the same byte for byte whatever is done to make it faster. The digests below
// were taken from the straightforward one-channel-at-a-time resampler; any
// change to operation order, precision or rounding shows up here.
#include "Base/Database/AudioFileTags/ImageResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "vui/Picture.h"

namespace {

using HV::VUI::Picture;

enum class Pattern {
    // Every channel (alpha too) random: overshoots and clamps everywhere.
    kNoise,
    // Opaque gradients with a slow ripple, like a photograph.
    kSmooth,
    // 8 x 8 blocks of saturated colours and alphas 0, 128 and 255: sharp edges.
    kBlocks,
};

std::uint32_t scramble(std::uint32_t x, std::uint32_t y) {
    std::uint32_t v = x * 2654435761u ^ y * 40503u ^ 0x9E3779B9u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

std::uint32_t patternPixel(Pattern pattern, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    switch (pattern) {
    case Pattern::kNoise:
        return scramble(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    case Pattern::kSmooth: {
        const double ripple = std::sin((x + 2 * y) * 0.01) * 0.5 + 0.5;
        const auto r = static_cast<std::uint32_t>(x * 255 / std::max(w - 1, 1));
        const auto g = static_cast<std::uint32_t>(y * 255 / std::max(h - 1, 1));
        const auto b = static_cast<std::uint32_t>(std::lround(ripple * 255.0));
        return 0xFF000000u | r << 16 | g << 8 | b;
    }
    case Pattern::kBlocks: {
        static const std::uint32_t kColours[] = {0xFFFF0000u, 0x8000FF00u, 0x000000FFu, 0xFFFFFFFFu,
                                                 0xFF000000u, 0x80FFFF00u, 0xFF00FFFFu};
        return kColours[static_cast<std::uint32_t>((x / 8) * 3 + (y / 8) * 5) % 7];
    }
    }
    return 0;
}

std::unique_ptr<Picture> makePicture(Pattern pattern, std::int32_t w, std::int32_t h) {
    auto picture = std::make_unique<Picture>();
    EXPECT_TRUE(picture->setSize(w, h, true));
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) *picture->pixelAddress(x, y) = patternPixel(pattern, x, y, w, h);
    }
    return picture;
}

// 64-bit FNV-1a over the size and every pixel's four bytes, B G R A.
std::uint64_t digest(const Picture& picture) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (value >> (8 * i)) & 0xFFu;
            hash *= 0x100000001b3ull;
        }
    };
    mix(static_cast<std::uint32_t>(picture.width()));
    mix(static_cast<std::uint32_t>(picture.height()));
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        for (std::int32_t x = 0; x < picture.width(); ++x) mix(picture.pixel(x, y));
    }
    return hash;
}

struct OutputCase {
    const char* what;
    Pattern pattern;
    std::int32_t w, h;
    std::int32_t targetW, targetH;
    std::uint8_t mode;
    std::uint64_t expected;
};

const OutputCase kOutputCases[] = {
    // The cover-art store's three thumbnails of a large square cover, with
    // and without the alpha bit.
    {"noise cover 186x125", Pattern::kNoise, 1000, 1000, 186, 125, 0, 0x4bdec75208680f56ull},
    {"noise cover 56x56", Pattern::kNoise, 1000, 1000, 56, 56, 2, 0x58613c496066612dull},
    {"noise cover 75x75", Pattern::kNoise, 1000, 1000, 75, 75, 6, 0x8d6689200e5a5dfaull},
    {"noise cover 186x125 alpha", Pattern::kNoise, 1000, 1000, 186, 125, 1, 0x465a7525a9403143ull},
    {"noise cover 56x56 alpha", Pattern::kNoise, 1000, 1000, 56, 56, 3, 0x81828e1c1fa41be7ull},
    {"noise cover 75x75 alpha", Pattern::kNoise, 1000, 1000, 75, 75, 7, 0x83f232b09ee8283bull},
    {"smooth cover 186x125", Pattern::kSmooth, 1000, 1000, 186, 125, 0, 0xd6bd30c97aa79038ull},
    {"smooth cover 56x56", Pattern::kSmooth, 1000, 1000, 56, 56, 2, 0xd576696723a62322ull},
    {"smooth cover 75x75", Pattern::kSmooth, 1000, 1000, 75, 75, 6, 0xf202dc21b6b7d7b6ull},
    // Landscape and portrait sources, every placement mode.
    {"blocks 300x200 fit", Pattern::kBlocks, 300, 200, 186, 125, 0, 0xaa19f1dbbc24fda1ull},
    {"blocks 300x200 canvas alpha", Pattern::kBlocks, 300, 200, 56, 56, 3, 0xf03d00cac2b33fa2ull},
    {"blocks 300x200 full width alpha", Pattern::kBlocks, 300, 200, 75, 75, 7, 0x594864db99e67ce3ull},
    {"noise 100x300 full width", Pattern::kNoise, 100, 300, 75, 75, 6, 0x57f9671597aa5c8bull},
    {"noise 100x300 full height", Pattern::kNoise, 100, 300, 75, 75, 5, 0x5c7f26e706883a00ull},
    {"smooth 640x427 canvas", Pattern::kSmooth, 640, 427, 186, 125, 2, 0x4c367553e6ab1db7ull},
    {"noise 1000x5 full width", Pattern::kNoise, 1000, 5, 75, 75, 6, 0x554451ab0b14c200ull},
    // Columns first (the intermediate plane is smaller that way).
    {"noise 199x100 columns first", Pattern::kNoise, 199, 100, 100, 50, 1, 0x39d0fbbd40843c4eull},
    {"blocks 40x30 enlarged columns first", Pattern::kBlocks, 40, 30, 90, 100, 1, 0xd065bfbe0e96acc0ull},
    // Enlarging, one axis unchanged, odd windows, the identity.
    {"noise 37x53 enlarged", Pattern::kNoise, 37, 53, 186, 125, 1, 0x00151e2fc167c349ull},
    {"blocks 16x16 enlarged", Pattern::kBlocks, 16, 16, 64, 64, 0, 0xf09742edc933b145ull},
    {"noise 300x200 width only", Pattern::kNoise, 300, 200, 299, 200, 1, 0x7b87f80ecb6bb0bfull},
    {"noise 300x200 height only", Pattern::kNoise, 300, 200, 300, 199, 1, 0x6fd3011efc7f0802ull},
    {"noise 7x5 identity", Pattern::kNoise, 7, 5, 7, 5, 1, 0xb5c8e2af92eedfc5ull},
    {"smooth 3x2 to 1x1", Pattern::kSmooth, 3, 2, 1, 1, 0, 0x6644557c2023db1dull},
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.what; }

class ImageResizeOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ImageResizeOutput, MatchesRecordedDigest) {
    const OutputCase& c = GetParam();
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    const std::unique_ptr<Picture> source = makePicture(c.pattern, c.w, c.h);
    const std::unique_ptr<Picture> result = engine.resize(source.get(), c.targetW, c.targetH, c.mode);
    ASSERT_NE(result, nullptr);
    const std::uint64_t got = digest(*result);
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(got));
    EXPECT_EQ(got, c.expected) << c.what << ": " << result->width() << "x" << result->height() << " digest "
                               << text;
}

INSTANTIATE_TEST_SUITE_P(Recorded, ImageResizeOutput, testing::ValuesIn(kOutputCases),
                         [](const testing::TestParamInfo<OutputCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
