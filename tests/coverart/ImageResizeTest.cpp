/*
 * Tests the Lanczos-3 resize engine at several levels: the filter's weights, the per-output
 * contribution lists from computeContributions, the canvas geometry that resize() picks for each
 * mode, refusal of unusable input, and pixel values checked against a textbook double-precision
 * resampler. Test pictures come from makePicture with a per-pixel function (solid, gray or
 * scrambled). The reference keeps values unclamped and is clamped only when compared.
 * resamplePlane, resampleRows and resampleColumns are also checked against each other, so neither
 * the pass order nor cutting to visible rows may change a byte.
 */
#include "coverart/ImageResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vui/Picture.h"

namespace {

using HV::VUI::Picture;
using namespace HV::DB;

using PixelFn = std::function<std::uint32_t(std::int32_t x, std::int32_t y)>;

// Fills a w x h picture row by row, calling fn once per pixel. setSize is checked with EXPECT, so
// the test goes on and any later assertions still report.
std::unique_ptr<Picture> makePicture(std::int32_t w, std::int32_t h, const PixelFn& fn) {
    auto picture = std::make_unique<Picture>();
    EXPECT_TRUE(picture->setSize(w, h, true));
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            *picture->pixelAddress(x, y) = fn(x, y);
        }
    }
    return picture;
}

// The coordinates are ignored. With weights that sum to one, any resampling of a constant gives
// the constant back, which lets the geometry tests demand exact colours.
PixelFn solid(std::uint32_t colour) {
    return [colour](std::int32_t, std::int32_t) { return colour; };
}

// A gray picture from one byte per pixel, opaque.
PixelFn gray(const std::function<std::uint8_t(std::int32_t, std::int32_t)>& fn) {
    // Copies the byte into red, green and blue under an opaque alpha. For example, v = 0x40 gives
    // 0xFF404040, so a test can read any one channel.
    return [fn](std::int32_t x, std::int32_t y) {
        const std::uint32_t v = fn(x, y);
        return 0xFF000000u | v << 16 | v << 8 | v;
    };
}

// --- an independent reference: the textbook separable Lanczos-3 resampler in
// double, every source sample weighted, no intermediate rounding. ---------

double referenceLanczos3(double x) {
    // fabs makes the kernel symmetric. Returning exactly 0 from 3 on keeps the support sharp, and
    // the x == 0 case avoids 0/0.
    x = std::fabs(x);
    if (x >= 3.0) return 0.0;
    if (x == 0.0) return 1.0;
    const double pi = std::acos(-1.0);
    // sinc(x) * sinc(x/3) written out: (sin(pi x)/(pi x)) * (sin(pi x/3)/(pi x/3)) = 3 sin(pi x)
    // sin(pi x/3) / (pi^2 x^2).
    return 3.0 * std::sin(pi * x) * std::sin(pi * x / 3.0) / (pi * pi * x * x);
}

// Output sample i of n sits at source position (i + 0.5) * len / n - 0.5; a
// shrink widens the kernel by len / n.
std::vector<double> referenceResample1D(const std::vector<double>& in, std::int32_t n) {
    const std::int32_t len = static_cast<std::int32_t>(in.size());
    // ratio is source samples per output sample. stretch is never below 1, so enlarging uses the
    // kernel at its own width and only shrinking widens it.
    const double ratio = static_cast<double>(len) / n;
    const double stretch = std::max(ratio, 1.0);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        // For example, with len 64 and n 32 the ratio is 2, so output 0 sits at 0.5, midway
        // between source samples 0 and 1.
        const double p = (i + 0.5) * ratio - 0.5;
        double sum = 0.0;
        double total = 0.0;
        // Every source sample is visited. Weights outside the stretched support are exactly 0, so
        // only the 3 * stretch neighbours on each side count.
        for (std::int32_t j = 0; j < len; ++j) {
            const double w = referenceLanczos3((p - j) / stretch);
            sum += w * in[static_cast<std::size_t>(j)];
            total += w;
        }
        // Dividing by the summed weights renormalises near the borders, where part of the kernel
        // falls outside the source, so a constant input stays constant there too.
        out[static_cast<std::size_t>(i)] = sum / total;
    }
    return out;
}

// Unclamped values, newW x newH, rows top to bottom.
std::vector<double> referenceResample(const std::vector<double>& in, std::int32_t w,
                                      std::int32_t h, std::int32_t newW, std::int32_t newH) {
    // Rows are always done first here. In exact arithmetic a separable resample gives the same
    // result in either order, so this one reference serves both pass orders the engine may choose.
    std::vector<double> rows(static_cast<std::size_t>(newW) * h);
    for (std::int32_t y = 0; y < h; ++y) {
        std::vector<double> line(in.begin() + static_cast<std::ptrdiff_t>(y) * w,
                                 in.begin() + static_cast<std::ptrdiff_t>(y + 1) * w);
        const std::vector<double> scaled = referenceResample1D(line, newW);
        std::copy(scaled.begin(), scaled.end(), rows.begin() + static_cast<std::ptrdiff_t>(y) * newW);
    }
    std::vector<double> out(static_cast<std::size_t>(newW) * newH);
    // Second pass: each of the newW intermediate columns is scaled from h to newH samples and
    // written back row-major.
    for (std::int32_t x = 0; x < newW; ++x) {
        std::vector<double> column(static_cast<std::size_t>(h));
        for (std::int32_t y = 0; y < h; ++y) column[static_cast<std::size_t>(y)] = rows[static_cast<std::size_t>(y) * newW + x];
        const std::vector<double> scaled = referenceResample1D(column, newH);
        for (std::int32_t y = 0; y < newH; ++y) out[static_cast<std::size_t>(y) * newW + x] = scaled[static_cast<std::size_t>(y)];
    }
    return out;
}

// The engine stores bytes, so the unclamped reference values are clamped to 0..255 before any
// comparison.
double clampByte(double v) { return std::min(255.0, std::max(0.0, v)); }

// --- the filter ------------------------------------------------------------

TEST(Lanczos3Filter, WeightsAtKnownDistances) {
    const Lanczos3ImageProcessingFilter filter;
    EXPECT_EQ(filter.support, 3.0);
    // pi squared, for the closed-form values in the table below.
    const double pi2 = std::acos(-1.0) * std::acos(-1.0);
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {1.0, 0.0},  {-1.0, 0.0}, {2.0, 0.0}, {-2.0, 0.0},
        // sinc(1/2) sinc(1/6) = (2/pi)(3/pi); sinc(3/2) sinc(1/2) = -(2/(3pi))(2/pi)
        {0.5, 6.0 / pi2}, {-0.5, 6.0 / pi2},
        {1.5, -4.0 / (3.0 * pi2)}, {-1.5, -4.0 / (3.0 * pi2)},
        {3.0, 0.0}, {-3.0, 0.0}, {2.9999, referenceLanczos3(2.9999)}, {7.25, 0.0},
        {0.3, referenceLanczos3(0.3)}, {2.4, referenceLanczos3(2.4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // At integer distances sin(pi x) is only near zero in floating point, so a 1e-15 tolerance
        // is used rather than exact equality.
        EXPECT_NEAR(filter.weight(c.x), c.expected, 1e-15);
    }
    // Exactly zero from the support on, not just small.
    EXPECT_EQ(filter.weight(3.0), 0.0);
    EXPECT_EQ(filter.weight(-3.5), 0.0);
    // The cut must fall at 3 itself, not earlier.
    EXPECT_NE(filter.weight(2.9999), 0.0);
}

// --- contributions ---------------------------------------------------------

TEST(ImageResizeContributions, SpansAndSums) {
    const Lanczos3ImageProcessingFilter filter;
    struct Case {
        std::int32_t length;
        std::int32_t outLength;
    };
    const Case cases[] = {{64, 32}, {199, 100}, {201, 100}, {100, 75},  {300, 186},
                          {5, 1},   {1000, 1},  {16, 64},   {1, 75},    {3, 200},
                          {100000, 75}, {7, 8},  {1000, 999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " -> " + std::to_string(c.outLength));
        // scale is output length over source length. Below 1 it is a shrink, which widens the
        // window.
        const double scale = static_cast<double>(c.outLength) / c.length;
        auto list = ImageResizeEngine::computeContributions(filter, c.length, scale, c.outLength);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->outLength(), c.outLength);
        // For example, 300 -> 186 gives a scale of 0.62 and a width of 4.84, so the window is 2 *
        // 5 + 1 = 11. With 199 -> 100 the width is 5.97 and the window is 13.
        const double width = scale < 1.0 ? 3.0 / scale : 3.0;
        EXPECT_EQ(list->windowSize(), 2 * static_cast<std::int32_t>(std::ceil(width)) + 1);
        for (std::int32_t i = 0; i < c.outLength; ++i) {
            const auto& e = list->entry(i);
            ASSERT_LE(0, e.left);
            ASSERT_LE(e.left, e.right);
            // Each span must lie inside the source, even for 1 -> 75, where left and right can
            // only both be 0.
            ASSERT_LT(e.right, c.length);
            ASSERT_LE(e.right - e.left + 1, list->windowSize());
            double sum = 0.0;
            // weights(i) starts at source sample e.left, so index k stands for source sample
            // e.left + k. Each list must sum to one to keep constant pictures exact.
            for (std::int32_t k = 0; k <= e.right - e.left; ++k) sum += list->weights(i)[k];
            ASSERT_NEAR(sum, 1.0, 1e-12) << "output " << i;
        }
    }
}

// At scale 1 every output is its own source sample; at scale 1/2 the weights
// of an interior output are mirror images around source position 2i + 0.5.
// Both pin the half-sample offset of the sampling grid.
TEST(ImageResizeContributions, SamplingGrid) {
    const Lanczos3ImageProcessingFilter filter;
    {
        // Scale 1: the kernel is sampled only at integer distances, where it is 1 at zero and 0
        // elsewhere.
        auto list = ImageResizeEngine::computeContributions(filter, 10, 1.0, 10);
        ASSERT_NE(list, nullptr);
        for (std::int32_t i = 0; i < 10; ++i) {
            const auto& e = list->entry(i);
            for (std::int32_t j = e.left; j <= e.right; ++j) {
                EXPECT_NEAR(list->weights(i)[j - e.left], j == i ? 1.0 : 0.0, 1e-15)
                    << "output " << i << " source " << j;
            }
        }
    }
    {
        auto list = ImageResizeEngine::computeContributions(filter, 64, 0.5, 32);
        ASSERT_NE(list, nullptr);
        // Outputs 3 to 28 keep the window 2i - 6 .. 2i + 7 inside 0..63. For example, i = 3 gives
        // 0..13 and i = 28 gives 50..63.
        for (std::int32_t i = 3; i < 29; ++i) {
            const auto& e = list->entry(i);
            const double* wts = list->weights(i);
            auto at = [&](std::int32_t j) {
                return (j < e.left || j > e.right) ? 0.0 : wts[j - e.left];
            };
            for (std::int32_t j = 2 * i - 6; j <= 2 * i + 7; ++j) {
                // j and 4i + 1 - j lie equally far from 2i + 0.5. For example, with i = 5, source
                // 9 pairs with 12 around 10.5.
                EXPECT_NEAR(at(j), at(4 * i + 1 - j), 1e-15) << "output " << i << " source " << j;
            }
            // The two samples either side of the centre carry the largest weights.
            EXPECT_GT(at(2 * i), 0.4);
            EXPECT_GT(at(2 * i + 1), 0.4);
        }
    }
}

TEST(ImageResizeContributions, RejectsUnusableArguments) {
    const Lanczos3ImageProcessingFilter filter;
    // A zero length, a zero output length, or a zero, negative or infinite scale each give nullptr
    // instead of a list.
    EXPECT_EQ(ImageResizeEngine::computeContributions(filter, 0, 1.0, 5), nullptr);
    EXPECT_EQ(ImageResizeEngine::computeContributions(filter, 5, 1.0, 0), nullptr);
    EXPECT_EQ(ImageResizeEngine::computeContributions(filter, 5, 0.0, 5), nullptr);
    EXPECT_EQ(ImageResizeEngine::computeContributions(filter, 5, -2.0, 5), nullptr);
    EXPECT_EQ(ImageResizeEngine::computeContributions(
                  filter, 5, std::numeric_limits<double>::infinity(), 5),
              nullptr);
    // A shrink so steep that the weights would pass the cap.
    EXPECT_EQ(ImageResizeEngine::computeContributions(filter, 1 << 26, 1e-7, 100), nullptr);
}

// --- geometry --------------------------------------------------------------

// A solid opaque source keeps its colour exactly wherever the picture lands;
// everything else of the canvas stays transparent black.
TEST(ImageResize, Geometry) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    // One opaque colour, so every pixel inside the picture's area must match exactly and every
    // pixel outside must be 0.
    const std::uint32_t colour = 0xFF336699u;
    struct Case {
        std::int32_t w, h, tw, th;
        std::uint8_t mode;
        std::int32_t canvasW, canvasH;
        std::int32_t left, top, right, bottom;  // the picture's area, exclusive
    };
    // Rows follow the table. Mode 0 makes the canvas the scaled picture, for example 300x200 into
    // 186x125 gives 186 by 186 / 1.5 = 124. Mode 2 centres it on the target, a 37-row picture
    // starting at (56 - 37) / 2 = 9. Mode 6 fills the width and shows only the top target rows.
    // Mode 4 keeps the full fitted height.
    const Case cases[] = {
        {300, 200, 300, 200, 0, 300, 200, 0, 0, 300, 200},  // identity
        {300, 200, 186, 125, 0, 186, 124, 0, 0, 186, 124},
        {300, 200, 56, 56, 2, 56, 56, 0, 9, 56, 46},
        {300, 200, 75, 75, 6, 75, 75, 0, 0, 75, 50},
        {100, 300, 75, 75, 6, 75, 75, 0, 0, 75, 75},   // fitH 225, top 75 shown
        {100, 300, 75, 75, 4, 75, 225, 0, 0, 75, 225},
        {100, 300, 75, 75, 0, 25, 75, 0, 0, 25, 75},
        {200, 300, 56, 56, 2, 56, 56, 9, 0, 46, 56},
        // Aspects within 0.01 of the target's give exactly the target.
        {301, 200, 150, 100, 0, 150, 100, 0, 0, 150, 100},
        {151, 100, 150, 100, 0, 150, 100, 0, 0, 150, 100},
        {199, 100, 100, 50, 0, 100, 50, 0, 0, 100, 50},
        // Just beyond it the aspect is kept.
        {152, 100, 150, 100, 0, 150, 98, 0, 0, 150, 98},
        {300, 200, 153, 100, 0, 150, 100, 0, 0, 150, 100},
        // Extreme aspects still get one row or column.
        {1000, 5, 75, 75, 0, 75, 1, 0, 0, 75, 1},
        {1000, 5, 75, 75, 6, 75, 75, 0, 0, 75, 1},
        {1000, 5, 75, 75, 2, 75, 75, 0, 37, 75, 38},
        {5, 1000, 75, 75, 0, 1, 75, 0, 0, 1, 75},
        // fitH would be 7.5 million rows; only the visible ones are made.
        {1, 100000, 75, 75, 6, 75, 75, 0, 0, 75, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                     std::to_string(c.tw) + "x" + std::to_string(c.th) + " mode " +
                     std::to_string(c.mode));
        // A new source per case, because the sizes differ.
        auto source = makePicture(c.w, c.h, solid(colour));
        auto result = engine.resize(source.get(), c.tw, c.th, c.mode);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->width(), c.canvasW);
        ASSERT_EQ(result->height(), c.canvasH);
        // Counts every wrong pixel but reports only the first three, so one bad case does not
        // flood the log.
        std::int32_t wrong = 0;
        for (std::int32_t y = 0; y < c.canvasH; ++y) {
            for (std::int32_t x = 0; x < c.canvasW; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                // Outside the picture's area the canvas must stay transparent black.
                const std::uint32_t expected = inside ? colour : 0u;
                if (result->pixel(x, y) != expected && wrong++ < 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                                  << result->pixel(x, y) << ", expected " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageResize, FailsCleanly) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    // tall is a 1 x 100000 sliver. In mode 6 the geometry test accepts it, but in mode 4 the whole
    // fitted height is asked for.
    auto square = makePicture(4, 4, solid(0xFF808080u));
    auto tall = makePicture(1, 100000, solid(0xFF808080u));
    // A default-constructed picture with no pixels.
    const Picture empty;
    struct Case {
        const char* what;
        const Picture* source;
        std::int32_t tw, th;
        std::uint8_t mode;
    };
    const Case cases[] = {
        {"no source", nullptr, 75, 75, 0},
        {"empty source", &empty, 75, 75, 0},
        {"zero width", square.get(), 0, 75, 0},
        {"zero height", square.get(), 75, 0, 2},
        {"zero size", square.get(), 0, 0, 7},
        {"negative", square.get(), -1, 5, 0},
        // Over the picture cap: 2^30 pixels, and 75 x 7.5 million without a canvas.
        {"huge target", square.get(), 1 << 15, 1 << 15, 0},
        {"largest target", square.get(), std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<std::int32_t>::max(), 0},
        {"full height of a sliver", tall.get(), 75, 75, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case must come back as nullptr, with nothing partly built returned.
        EXPECT_EQ(engine.resize(c.source, c.tw, c.th, c.mode), nullptr);
    }
}

// A source whose origin puts its region past the block is refused rather
// than read out of bounds.
TEST(ImageResize, RefusesRegionOutsideTheBlock) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    // 8x8, so any non-zero origin moves the region's last column or row beyond the block.
    auto source = makePicture(8, 8, solid(0xFF112233u));
    source->setOrigin(1, 0);
    EXPECT_EQ(engine.resize(source.get(), 4, 4, 0), nullptr);
    source->setOrigin(0, 1);
    EXPECT_EQ(engine.resize(source.get(), 4, 4, 0), nullptr);
    // Putting the origin back must succeed again, which shows the refusals came from the origin
    // alone.
    source->setOrigin(0, 0);
    EXPECT_NE(engine.resize(source.get(), 4, 4, 0), nullptr);
}

// --- pixels ----------------------------------------------------------------

std::uint32_t scrambled(std::int32_t x, std::int32_t y) {
    // An integer hash of the coordinates. It fills all four bytes, alpha included, so neighbouring
    // pixels share no structure.
    std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

TEST(ImageResize, IdentitySizeCopiesPixels) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    auto source = makePicture(7, 5, scrambled);
    auto opaque = makePicture(7, 5, [](std::int32_t x, std::int32_t y) {
        return scrambled(x, y) | 0xFF000000u;
    });
    // Without the alpha bit, every placement mode at the same size must return the source colours
    // with alpha forced to 0xFF.
    for (std::uint8_t mode : {0, 2, 4, 6}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto result = engine.resize(source.get(), 7, 5, mode);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->width(), 7);
        ASSERT_EQ(result->height(), 5);
        for (std::int32_t y = 0; y < 5; ++y)
            for (std::int32_t x = 0; x < 7; ++x)
                ASSERT_EQ(result->pixel(x, y), scrambled(x, y) | 0xFF000000u) << x << "," << y;
    }
    // With the alpha bit an opaque source comes through unchanged.
    auto result = engine.resize(opaque.get(), 7, 5, kImageResizeAlpha);
    // kImageResizeAlpha alone, with no placement bits, on a fully opaque source.
    ASSERT_NE(result, nullptr);
    for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t x = 0; x < 7; ++x)
            ASSERT_EQ(result->pixel(x, y), opaque->pixel(x, y)) << x << "," << y;
}

// With the alpha bit the resampled alpha goes through setPixel: opaque is
// stored, transparent is left, anything else is blended over transparent
// black with the alpha byte 0.
TEST(ImageResize, AlphaThroughTheCanvas) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    struct Case {
        std::uint32_t source;
        std::uint8_t mode;
        std::uint32_t expected;
    };
    // A constant source resamples to itself, so each expected value shows only how the stored
    // alpha is handled. Without the alpha bit, alpha 0x80 and 0x00 both come back as 0xFF.
    const Case cases[] = {
        {0x80C86432u, 0, 0xFFC86432u},
        {0x80C86432u, kImageResizeAlpha, 0x00643219u},  // each channel * 128 / 256
        {0xFFC86432u, kImageResizeAlpha, 0xFFC86432u},
        {0x00C86432u, kImageResizeAlpha, 0x00000000u},
        {0x00C86432u, 0, 0xFFC86432u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.source << " mode " << int{c.mode});
        // 40x30 halved to 20x15: a real shrink, not the same-size path.
        auto source = makePicture(40, 30, solid(c.source));
        auto result = engine.resize(source.get(), 20, 15, c.mode);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->width(), 20);
        ASSERT_EQ(result->height(), 15);
        for (std::int32_t y = 0; y < 15; ++y)
            for (std::int32_t x = 0; x < 20; ++x)
                ASSERT_EQ(result->pixel(x, y), c.expected) << x << "," << y;
    }
}

// Known patterns against the reference resampler. Tolerance for shrinking:
// 0.5 for the final rounding plus 0.5 * sum|w| (under 1.3) for the rounding of
// the intermediate plane to bytes, so 1.25 levels. For enlarging 3 levels: the
// engine's window also drops a tail sample whose weight is below 1%.
TEST(ImageResize, KnownPatternsMatchReference) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    struct Case {
        const char* what;
        std::int32_t w, h, tw, th;
        std::function<std::uint8_t(std::int32_t, std::int32_t)> fn;
        double tolerance;
    };
    const auto waves = [](std::int32_t x, std::int32_t y) {
        return static_cast<std::uint8_t>(128.0 + 100.0 * std::sin(x / 9.0) * std::cos(y / 7.0));
    };
    const Case cases[] = {
        {"horizontal ramp / 2", 64, 64, 32, 32, [](std::int32_t x, std::int32_t) { return static_cast<std::uint8_t>(4 * x); }, 1.25},
        {"vertical ramp / 2", 64, 64, 32, 32, [](std::int32_t, std::int32_t y) { return static_cast<std::uint8_t>(4 * y); }, 1.25},
        {"checkerboard / 2", 64, 64, 32, 32, [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>(((x ^ y) & 1) ? 255 : 0); }, 1.25},
        {"2x2 checks / 2", 64, 64, 32, 32, [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>((((x >> 1) ^ (y >> 1)) & 1) ? 255 : 0); }, 1.25},
        // Smooth, so that no intermediate sample leaves 0..255 (the engine
        // clamps the intermediate plane, the reference does not).
        {"waves, columns first", 199, 100, 100, 50, waves, 1.25},
        {"waves, rows first", 201, 100, 100, 50, waves, 1.25},
        {"step edge x4", 16, 16, 64, 64, [](std::int32_t x, std::int32_t) { return static_cast<std::uint8_t>(x < 8 ? 0 : 255); }, 3.0},
        {"gradient x3", 10, 10, 30, 30, [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>(20 * x + 5 * y); }, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = makePicture(c.w, c.h, gray(c.fn));
        // The same bytes as doubles, row-major, for the reference.
        std::vector<double> in(static_cast<std::size_t>(c.w) * c.h);
        for (std::int32_t y = 0; y < c.h; ++y)
            for (std::int32_t x = 0; x < c.w; ++x) in[static_cast<std::size_t>(y) * c.w + x] = c.fn(x, y);
        const std::vector<double> expected = referenceResample(in, c.w, c.h, c.tw, c.th);

        // Mode 0, so the canvas equals the target and can be compared cell by cell.
        auto result = engine.resize(source.get(), c.tw, c.th, 0);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->width(), c.tw);
        ASSERT_EQ(result->height(), c.th);
        double worst = 0.0;
        for (std::int32_t y = 0; y < c.th; ++y) {
            for (std::int32_t x = 0; x < c.tw; ++x) {
                const std::uint32_t p = result->pixel(x, y);
                // gray sources must stay opaque and gray, so reading the low byte alone is enough.
                ASSERT_EQ(p >> 24, 0xFFu);
                ASSERT_TRUE(((p >> 16) & 0xFF) == (p & 0xFF) && ((p >> 8) & 0xFF) == (p & 0xFF));
                const double want = clampByte(expected[static_cast<std::size_t>(y) * c.tw + x]);
                // Records the largest difference in the picture, so one check against the
                // tolerance covers every pixel.
                worst = std::max(worst, std::fabs((p & 0xFF) - want));
            }
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// A linear ramp comes through a symmetric normalised kernel unchanged: away
// from the borders output i of the halved ramp 4x is 4 * (2i + 0.5) exactly.
TEST(ImageResize, HalvedRampInteriorIsExact) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    // The ramp 4x stays within a byte: 4 * 63 = 252.
    auto source = makePicture(64, 8, gray([](std::int32_t x, std::int32_t) {
                                  return static_cast<std::uint8_t>(4 * x);
                              }));
    auto result = engine.resize(source.get(), 32, 4, 0);
    ASSERT_NE(result, nullptr);
    // Output i is 4 * (2i + 0.5) = 8i + 2. Outputs 3 to 28 keep the window away from the borders,
    // where renormalising bends the ramp. Multiplying by 0x010101 copies the value into all three
    // colour bytes.
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t i = 3; i < 29; ++i)
            EXPECT_EQ(result->pixel(i, y), 0xFF000000u | 0x010101u * static_cast<std::uint32_t>(8 * i + 2))
                << i << "," << y;
}

// Lanczos rings at a sharp edge; the sums beyond 0..255 must clamp, not wrap.
TEST(ImageResize, OvershootIsClamped) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    struct Case {
        std::int32_t low, high;
    };
    for (const Case& c : {Case{0, 255}, Case{255, 0}, Case{10, 250}}) {
        SCOPED_TRACE(std::to_string(c.low) + " | " + std::to_string(c.high));
        // A step at x = 8, enlarged 4x in width and height. Row 5 of the output is compared below.
        auto fn = [c](std::int32_t x, std::int32_t) { return static_cast<std::uint8_t>(x < 8 ? c.low : c.high); };
        auto source = makePicture(16, 4, gray(fn));
        std::vector<double> in(16 * 4);
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t x = 0; x < 16; ++x) in[static_cast<std::size_t>(y) * 16 + x] = fn(x, y);
        const std::vector<double> ref = referenceResample(in, 16, 4, 64, 16);
        auto result = engine.resize(source.get(), 64, 16, 0);
        ASSERT_NE(result, nullptr);
        std::int32_t over = 0;
        std::int32_t under = 0;
        for (std::int32_t x = 0; x < 64; ++x) {
            const double want = ref[static_cast<std::size_t>(5) * 64 + x];
            const std::uint32_t got = result->pixel(x, 5) & 0xFF;
            // Beyond the 3-level tolerance the reference says the sum overshoots, so the engine
            // must give 255 there and 0 for undershoots.
            if (want > 258.0) {
                ++over;
                EXPECT_EQ(got, 255u) << "column " << x;
            } else if (want < -3.0) {
                ++under;
                EXPECT_EQ(got, 0u) << "column " << x;
            } else {
                EXPECT_NEAR(got, clampByte(want), 3.0) << "column " << x;
            }
        }
        // Only a step reaching 0 or 255 is sure to ring past both ends. 10 | 250 may stay inside,
        // so it checks clamping without the counts.
        if (c.low == 0 || c.high == 0) {
            EXPECT_GT(over, 0);
            EXPECT_GT(under, 0);
        }
    }
}

// Computing only the visible rows gives the same bytes as the full plane,
// in both pass orders and with an unchanged height.
TEST(ImageResize, VisibleRowsEqualTopOfFullPlane) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    struct Case {
        std::int32_t w, h, newW, newH, visibleH;
    };
    const Case cases[] = {
        {100, 300, 75, 225, 75},  // rows first
        {30, 40, 90, 100, 33},    // columns first (90*40 > 30*100)
        {60, 50, 20, 50, 10},     // height unchanged
        {64, 64, 64, 200, 1},
        {5, 1000, 75, 15000, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                     std::to_string(c.newW) + "x" + std::to_string(c.newH));
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(c.w) * c.h);
        for (std::int32_t y = 0; y < c.h; ++y)
            for (std::int32_t x = 0; x < c.w; ++x) plane[static_cast<std::size_t>(y) * c.w + x] = static_cast<std::uint8_t>(scrambled(x, y));
        // full computes every row, while top computes only the first visibleH. The bytes are
        // compared over that height.
        ImagePlane full = engine.resamplePlane(plane.data(), c.w, c.h, c.newW, c.newH);
        ImagePlane top = engine.resamplePlane(plane.data(), c.w, c.h, c.newW, c.newH, c.visibleH);
        ASSERT_NE(full, nullptr);
        ASSERT_NE(top, nullptr);
        // newW * visibleH bytes: the first visibleH rows of the row-major plane.
        EXPECT_EQ(std::memcmp(full.get(), top.get(), static_cast<std::size_t>(c.newW) * c.visibleH), 0);
    }
    std::uint8_t byte = 7;
    // A visible height above newH, or zero, is refused.
    EXPECT_EQ(engine.resamplePlane(&byte, 1, 1, 4, 4, 5), nullptr);
    EXPECT_EQ(engine.resamplePlane(&byte, 1, 1, 4, 4, 0), nullptr);
}

// The single-axis passes agree with the plane routine and copy at equal size.
TEST(ImageResize, RowAndColumnPasses) {
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);
    std::vector<std::uint8_t> plane(24 * 10);
    // 24x10 plane of hashed bytes, filled row-major.
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(scrambled(static_cast<std::int32_t>(i), 3));

    std::vector<std::uint8_t> rows(12 * 10);
    // Widths 24 -> 12 over 10 rows, then heights 10 -> 30 over the 12 columns.
    ASSERT_TRUE(engine.resampleRows(plane.data(), 24, rows.data(), 12, 10));
    std::vector<std::uint8_t> both(12 * 30);
    ASSERT_TRUE(engine.resampleColumns(rows.data(), 10, both.data(), 30, 12));
    // 12*10 <= 24*30: rows first, as done here by hand.
    ImagePlane viaPlane = engine.resamplePlane(plane.data(), 24, 10, 12, 30);
    ASSERT_NE(viaPlane, nullptr);
    // Both passes done by hand must give exactly the plane routine's bytes.
    EXPECT_EQ(std::memcmp(both.data(), viaPlane.get(), both.size()), 0);

    std::vector<std::uint8_t> copy(plane.size());
    // At equal size each pass must return the input unchanged.
    ASSERT_TRUE(engine.resampleRows(plane.data(), 24, copy.data(), 24, 10));
    EXPECT_EQ(copy, plane);
    // Zeroed first, so a columns pass that wrote nothing could not pass on the rows pass's output.
    std::fill(copy.begin(), copy.end(), 0);
    ASSERT_TRUE(engine.resampleColumns(plane.data(), 10, copy.data(), 10, 24));
    EXPECT_EQ(copy, plane);
}

}  // namespace
