// The separable two-pass resampler behind the cover-art thumbnails. A filter
// gives the weight of a source sample at a distance; the engine scales each
// channel of a picture along one axis and then the other and places the
// result on a canvas.
//
// The cover-art id is a digest of thumbnail pixels, so the arithmetic here
// (operation order, float versus double, truncation, clamping) decides the
// ids. This file's source is compiled with -ffp-contract=off and without
// -ffast-math for that reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace HV::VUI {
class Picture;
}

namespace HV::DB {

// Weight of a source sample at a distance, within +-support.
class GenericImageProcessingFilter {
public:
    explicit GenericImageProcessingFilter(double filterSupport) : support(filterSupport) {}
    GenericImageProcessingFilter(const GenericImageProcessingFilter&) = delete;
    GenericImageProcessingFilter& operator=(const GenericImageProcessingFilter&) = delete;
    virtual ~GenericImageProcessingFilter();

    virtual double weight(double x) const = 0;

    // Half-width of the filter's window.
    double support;
};

// sinc(x) * sinc(x / 3) within |x| < 3.
class Lanczos3ImageProcessingFilter : public GenericImageProcessingFilter {
public:
    Lanczos3ImageProcessingFilter() : GenericImageProcessingFilter(3.0) {}
    ~Lanczos3ImageProcessingFilter() override;

    double weight(double x) const override;
};

// Resize mode bits.
enum EImageResizeMode : std::uint8_t {
    // Resample alpha too; without it every result pixel is opaque.
    kImageResizeAlpha = 1,
    // The canvas is the target size with the scaled picture centred on it.
    kImageResizeCanvas = 2,
    // Scale to the full target width and place the picture at the top; rows
    // beyond the canvas are cut.
    kImageResizeFullWidth = 4
};

// The source samples of every output position along one axis.
class ContributionList {
public:
    struct Entry {
        std::int32_t left = 0;   // first source sample
        std::int32_t right = 0;  // last source sample (inclusive)
        // Leading weights that are 0, in pairs: the resampler passes them
        // over, which leaves its two partial sums as adding them would.
        std::int32_t zeroTaps = 0;
    };

    std::int32_t outLength() const { return outLength_; }
    std::int32_t windowSize() const { return windowSize_; }
    const Entry& entry(std::int32_t i) const { return entries_[static_cast<std::size_t>(i)]; }
    // right - left + 1 weights of entry i.
    const double* weights(std::int32_t i) const {
        return weights_.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(windowSize_);
    }

private:
    friend class ImageResizeEngine;

    std::unique_ptr<Entry[]> entries_;
    std::unique_ptr<double[]> weights_;  // outLength x windowSize
    std::int32_t outLength_ = 0;
    std::int32_t windowSize_ = 0;
};

// One 8-bit channel, rows top to bottom.
using ImagePlane = std::unique_ptr<std::uint8_t[]>;

class ImageResizeEngine {
public:
    // The filter is not owned and must outlive the engine.
    explicit ImageResizeEngine(const GenericImageProcessingFilter& filter) : filter_(&filter) {}
    ImageResizeEngine(const ImageResizeEngine&) = delete;
    ImageResizeEngine& operator=(const ImageResizeEngine&) = delete;
    virtual ~ImageResizeEngine();

    // A new picture of source scaled to targetW x targetH as the mode says
    // (EImageResizeMode bits), or nullptr for no source, an empty source, a
    // target below 1 x 1, a size over the picture cap or a failed allocation.
    std::unique_ptr<HV::VUI::Picture> resize(const HV::VUI::Picture* source, std::int32_t targetW,
                                             std::int32_t targetH, std::uint8_t mode) const;

    // plane (w x h) scaled to newW x newH, or nullptr on failure.
    ImagePlane resamplePlane(const std::uint8_t* plane, std::int32_t w, std::int32_t h,
                             std::int32_t newW, std::int32_t newH) const;
    // As above, but only the top visibleH rows (1..newH) of the result are
    // computed and returned (newW x visibleH). The pass order and the scales
    // come from the full newH, so those rows equal the top of the full result.
    ImagePlane resamplePlane(const std::uint8_t* plane, std::int32_t w, std::int32_t h,
                             std::int32_t newW, std::int32_t newH, std::int32_t visibleH) const;

    // Each of `rows` rows of in (w wide) scaled to newW into out. False when
    // the contributions cannot be built.
    bool resampleRows(const std::uint8_t* in, std::int32_t w, std::uint8_t* out, std::int32_t newW,
                      std::int32_t rows) const;
    // Each of `columns` columns of in (h high) scaled to newH into out.
    bool resampleColumns(const std::uint8_t* in, std::int32_t h, std::uint8_t* out,
                         std::int32_t newH, std::int32_t columns) const;

    // The contributions of outLength output positions from a source of
    // length samples at the given scale (output / source). nullptr when the
    // arguments are unusable or the weights would exceed kMaxWeights.
    static std::unique_ptr<ContributionList> computeContributions(
        const GenericImageProcessingFilter& filter, std::int32_t length, double scale,
        std::int32_t outLength);

    // Cap on the weights of one contribution list (256 MiB); only absurdly
    // shaped pictures reach it.
    static constexpr std::size_t kMaxWeights = std::size_t{1} << 25;

    // The instruction sets resize() has its four-channel passes built for.
    // They give the same bytes; the best one the processor has is used.
    enum class EInstructions : std::uint8_t { kBase, kAvx, kAvx512 };
    static EInstructions bestInstructions();
    // Makes every engine use `set` from now on, so that the sets can be
    // compared; false, and nothing changes, when the processor lacks it.
    static bool useInstructions(EInstructions set);

private:
    struct Plan;
    bool makePlan(std::int32_t w, std::int32_t h, std::int32_t newW, std::int32_t newH, std::int32_t visibleH,
                  Plan& plan) const;
    // The source's w x h pixels scaled to newW x newH, top visibleH rows
    // only, as B, G, R, A bytes per pixel: each channel equal to what
    // resamplePlane gives for that channel's plane.
    ImagePlane resamplePixels(const HV::VUI::Picture& source, std::int32_t newW, std::int32_t newH,
                              std::int32_t visibleH) const;

    const GenericImageProcessingFilter* filter_;
};

}  // namespace HV::DB
