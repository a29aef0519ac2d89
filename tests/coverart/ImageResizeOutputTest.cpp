// Thumbnail pixels decide cover-art ids, so the resampler's output must stay
// the same byte for byte whatever is done to make it faster. The digests below
// were taken from the straightforward one-channel-at-a-time resampler; any
// change to operation order, precision or rounding shows up here.
#include "coverart/ImageResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vui/Picture.h"

namespace {

using HV::VUI::Picture;
using namespace HV::DB;

enum class Pattern {
    // Every channel (alpha too) random: overshoots and clamps everywhere.
    kNoise,
    // Opaque gradients with a slow ripple, like a photograph.
    kSmooth,
    // 8 x 8 blocks of saturated colours and alphas 0, 128 and 255: sharp edges.
    kBlocks,
    // Linear ramps of slope 1, 2 and 3 (wrapping at 256). Scaled by 1/2^n a
    // ramp lands on sums of exactly n.5, where the last bit of the sum
    // decides the byte: any change to the order of the additions shows.
    kRamps,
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
    case Pattern::kRamps: {
        const auto ux = static_cast<std::uint32_t>(x);
        const auto uy = static_cast<std::uint32_t>(y);
        return ((3 * ux + uy) & 0xFF) << 24 | ((ux + 2 * uy) & 0xFF) << 16 | (uy & 0xFF) << 8 | (ux & 0xFF);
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
    {"ramps cover 186x125", Pattern::kRamps, 1000, 1000, 186, 125, 1, 0x5c9dda29f7f972c4ull},
    {"ramps cover 56x56", Pattern::kRamps, 1000, 1000, 56, 56, 3, 0xea1a2e07d0334630ull},
    {"ramps cover 75x75", Pattern::kRamps, 1000, 1000, 75, 75, 7, 0x05c641fd34a7ed35ull},
    {"ramps halved", Pattern::kRamps, 512, 512, 256, 256, 1, 0x2f8a20b0c73b3c53ull},
    {"ramps quartered", Pattern::kRamps, 512, 384, 128, 96, 1, 0x752d3bb562d994f6ull},
    {"ramps doubled", Pattern::kRamps, 64, 48, 128, 96, 1, 0xc506cef41775908cull},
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

// The instruction sets this processor can run, each made current in turn;
// the best one is current again afterwards.
std::vector<ImageResizeEngine::EInstructions> availableInstructions() {
    std::vector<ImageResizeEngine::EInstructions> sets;
    for (auto set : {ImageResizeEngine::EInstructions::kBase, ImageResizeEngine::EInstructions::kAvx,
                     ImageResizeEngine::EInstructions::kAvx512}) {
        if (ImageResizeEngine::useInstructions(set)) sets.push_back(set);
    }
    ImageResizeEngine::useInstructions(ImageResizeEngine::bestInstructions());
    return sets;
}

class InstructionsScope {
public:
    explicit InstructionsScope(ImageResizeEngine::EInstructions set) { ok_ = ImageResizeEngine::useInstructions(set); }
    ~InstructionsScope() { ImageResizeEngine::useInstructions(ImageResizeEngine::bestInstructions()); }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

TEST(ImageResizeInstructions, BaseAlwaysAvailableAndBestIsUsable) {
    const auto sets = availableInstructions();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), ImageResizeEngine::EInstructions::kBase);
    EXPECT_EQ(sets.back(), ImageResizeEngine::bestInstructions());
}

class ImageResizeOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ImageResizeOutput, MatchesRecordedDigest) {
    const OutputCase& c = GetParam();
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    const std::unique_ptr<Picture> source = makePicture(c.pattern, c.w, c.h);
    for (const auto set : availableInstructions()) {
        SCOPED_TRACE(testing::Message() << "instruction set " << static_cast<int>(set));
        const InstructionsScope scope(set);
        ASSERT_TRUE(scope.ok());
        const std::unique_ptr<Picture> result = engine.resize(source.get(), c.targetW, c.targetH, c.mode);
        ASSERT_NE(result, nullptr);
        const std::uint64_t got = digest(*result);
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(got));
        EXPECT_EQ(got, c.expected) << c.what << ": " << result->width() << "x" << result->height() << " digest "
                                   << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, ImageResizeOutput, testing::ValuesIn(kOutputCases),
                         [](const testing::TestParamInfo<OutputCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// resize() resamples the four channels of each pixel together; each must
// equal resamplePlane() of that channel's plane alone, on any picture,
// including rows too wide to be widened whole.
TEST(ImageResizeChannels, EachChannelEqualsItsPlaneResampledAlone) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    struct Case {
        std::int32_t w, h, targetW, targetH;
    };
    const Case cases[] = {
        {1000, 1000, 125, 125},  // rows first, the store's largest thumbnail
        {199, 100, 100, 50},     // columns first
        {37, 53, 87, 125},       // enlarged
        {300, 200, 299, 200},    // width only
        {300, 200, 300, 199},    // height only
        {5, 3, 5, 3},            // unchanged
        {70000, 3, 70, 1},       // three rows: with two-pixel vectors, one row left over
        {65535, 2, 60, 1},       // the widest row a JPEG has
        {700000, 2, 7, 1},       // more samples per output than are widened at once
        {2, 70000, 1, 70},
    };
    for (const auto set : availableInstructions()) {
        const InstructionsScope scope(set);
        ASSERT_TRUE(scope.ok());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(set) << ": " << c.w << "x" << c.h << " -> "
                                            << c.targetW << "x" << c.targetH);
            const std::unique_ptr<Picture> source = makePicture(Pattern::kNoise, c.w, c.h);
            // Mode 0: the canvas is the scaled picture and every pixel is stored as it is.
            const std::unique_ptr<Picture> result = engine.resize(source.get(), c.targetW, c.targetH, 0);
            ASSERT_NE(result, nullptr);
            ASSERT_EQ(result->width(), c.targetW);
            ASSERT_EQ(result->height(), c.targetH);
            const std::size_t count = static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h);
            std::vector<std::uint8_t> plane(count);
            for (int shift : {0, 8, 16}) {
                SCOPED_TRACE(testing::Message() << "channel at bit " << shift);
                for (std::size_t i = 0; i < count; ++i) {
                    plane[i] = static_cast<std::uint8_t>(source->pixels()[i] >> shift);
                }
                const ImagePlane alone = engine.resamplePlane(plane.data(), c.w, c.h, c.targetW, c.targetH);
                ASSERT_NE(alone, nullptr);
                int wrong = 0;
                for (std::int32_t y = 0; y < c.targetH; ++y) {
                    for (std::int32_t x = 0; x < c.targetW; ++x) {
                        const std::uint32_t got = (result->pixel(x, y) >> shift) & 0xFFu;
                        const std::uint32_t want = alone[static_cast<std::size_t>(y) * c.targetW + x];
                        if (got != want && wrong++ < 3) {
                            ADD_FAILURE() << "at " << x << "," << y << ": " << got << " instead of " << want;
                        }
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

}  // namespace
