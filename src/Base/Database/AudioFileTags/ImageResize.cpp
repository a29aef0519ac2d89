#include "Base/Database/AudioFileTags/ImageResize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "krn/Assert.h"
#include "vui/Picture.h"

namespace {

// The digits the ids were made with; std::acos(-1) could differ in the last bit.
constexpr double kPi = 3.141592653589793;

double sinc(double t) {
    if (t == 0.0) {
        return 1.0;
    }
    const double pt = kPi * t;
    return std::sin(pt) / pt;
}

// A plane of width x rows bytes, or nullptr when it is over the picture cap
// or cannot be allocated.
ImagePlane allocatePlane(std::int32_t width, std::int32_t rows) {
    if (width < 1 || rows < 1) {
        return nullptr;
    }
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(rows),
                               &bytes) ||
        bytes > HV::VUI::Picture::kMaxPixels) {
        return nullptr;
    }
    return ImagePlane(new (std::nothrow) std::uint8_t[bytes]);
}

inline std::uint8_t sampleToByte(double value) {
    // Truncation toward zero, then 0 for <= 0 and 255 for > 255; written as
    // comparisons so that no out-of-range double reaches the conversion.
    if (!(value >= 1.0)) {
        return 0;
    }
    if (value >= 256.0) {
        return 255;
    }
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

// One output sample: two partial sums over even and odd k taken pairwise, the
// product of an odd count's last sample added on its own, then rounded.
inline std::uint8_t convolve(const double* weights, std::int32_t count, const std::uint8_t* in,
                             std::size_t step) {
    double even = 0.0;
    double odd = 0.0;
    std::int32_t k = 0;
    for (; k + 1 < count; k += 2) {
        even += weights[k] * static_cast<double>(in[static_cast<std::size_t>(k) * step]);
        odd += weights[k + 1] * static_cast<double>(in[static_cast<std::size_t>(k + 1) * step]);
    }
    double value = even + odd;
    if (k < count) {
        value = value + weights[k] * static_cast<double>(in[static_cast<std::size_t>(k) * step]);
    }
    value = value + 0.5;
    return sampleToByte(value);
}

// rows rows of in (w wide) to out (newW wide). Without a list the widths are
// equal and the rows are copied.
void applyRows(const std::uint8_t* in, std::int32_t w, std::uint8_t* out, std::int32_t newW,
               std::int32_t rows, const ContributionList* list) {
    if (list == nullptr) {
        std::memcpy(out, in, static_cast<std::size_t>(w) * static_cast<std::size_t>(rows));
        return;
    }
    for (std::int32_t row = 0; row < rows; ++row) {
        const std::uint8_t* src = in + static_cast<std::size_t>(row) * static_cast<std::size_t>(w);
        std::uint8_t* dst = out + static_cast<std::size_t>(row) * static_cast<std::size_t>(newW);
        for (std::int32_t x = 0; x < newW; ++x) {
            const ContributionList::Entry& e = list->entry(x);
            dst[x] = convolve(list->weights(x), e.right - e.left + 1, src + e.left, 1);
        }
    }
}

// Output rows 0..outRows-1 (columns wide) from in, which holds the source
// rows from inFirstRow on. Without a list the heights are equal and output
// row y is source row y.
void applyColumns(const std::uint8_t* in, std::int32_t inFirstRow, std::int32_t columns,
                  std::uint8_t* out, std::int32_t outRows, const ContributionList* list) {
    const std::size_t stride = static_cast<std::size_t>(columns);
    for (std::int32_t y = 0; y < outRows; ++y) {
        std::uint8_t* dst = out + static_cast<std::size_t>(y) * stride;
        if (list == nullptr) {
            std::memcpy(dst, in + static_cast<std::size_t>(y - inFirstRow) * stride, stride);
            continue;
        }
        const ContributionList::Entry& e = list->entry(y);
        const double* weights = list->weights(y);
        const std::int32_t count = e.right - e.left + 1;
        const std::uint8_t* top = in + static_cast<std::size_t>(e.left - inFirstRow) * stride;
        for (std::int32_t x = 0; x < columns; ++x) {
            dst[x] = convolve(weights, count, top + x, stride);
        }
    }
}

// Float to int truncated toward zero, kept inside 0..INT32_MAX (a float at
// or above 2^31 has no int value).
std::int32_t truncateToInt(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    if (!(value < 2147483648.0f)) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

GenericImageProcessingFilter::~GenericImageProcessingFilter() = default;

Lanczos3ImageProcessingFilter::~Lanczos3ImageProcessingFilter() = default;

double Lanczos3ImageProcessingFilter::weight(double x) const {
    const double a = std::fabs(x);
    if (!(a < support)) {
        return 0.0;
    }
    return sinc(a) * sinc(a / support);
}

ImageResizeEngine::~ImageResizeEngine() = default;

std::unique_ptr<ContributionList> ImageResizeEngine::computeContributions(
    const GenericImageProcessingFilter& filter, std::int32_t length, double scale,
    std::int32_t outLength) {
    if (length < 1 || outLength < 1 || !(scale > 0.0) || !std::isfinite(scale) ||
        !(filter.support >= 0.0) || !std::isfinite(filter.support)) {
        return nullptr;
    }
    double width = filter.support;
    double fscale = 1.0;
    if (scale < 1.0) {
        width = filter.support / scale;
        fscale = scale;
    }
    const double halfWindow = std::ceil(width);
    // The window must fit an int, and the weights the cap.
    if (!(halfWindow < 1.0e9)) {
        return nullptr;
    }
    const std::int32_t windowSize = 2 * static_cast<std::int32_t>(halfWindow) + 1;
    std::size_t weightCount = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(outLength),
                               static_cast<std::size_t>(windowSize), &weightCount) ||
        weightCount > kMaxWeights) {
        return nullptr;
    }

    std::unique_ptr<ContributionList> list(new (std::nothrow) ContributionList);
    if (!list) {
        return nullptr;
    }
    list->entries_.reset(new (std::nothrow) ContributionList::Entry[static_cast<std::size_t>(outLength)]);
    list->weights_.reset(new (std::nothrow) double[weightCount]);
    if (!list->entries_ || !list->weights_) {
        return nullptr;
    }
    list->outLength_ = outLength;
    list->windowSize_ = windowSize;

    const double r = 1.0 / scale;
    for (std::int32_t i = 0; i < outLength; ++i) {
        const double center = static_cast<double>(i) * r;
        double leftValue = std::floor(center - width);
        double rightValue = std::ceil(center + width);
        // Both stay within 0..length-1, so the conversions below are defined.
        if (leftValue <= 0.0) {
            leftValue = 0.0;
        }
        if (rightValue > static_cast<double>(length - 1)) {
            rightValue = static_cast<double>(length - 1);
        }
        if (leftValue > static_cast<double>(length - 1) || rightValue < 0.0) {
            return nullptr;
        }
        std::int32_t left = static_cast<std::int32_t>(leftValue);
        std::int32_t right = static_cast<std::int32_t>(rightValue);
        if (right - left + 1 > windowSize) {
            if (left < length) {
                ++left;
            } else {
                --right;
            }
        }
        // floor and ceil widen the span by at most one sample beyond the
        // window, which the step above takes back; anything more would write
        // past this entry's weights.
        if (!RTCheck(left <= right && right - left + 1 <= windowSize,
                     "contribution span exceeds its window")) {
            return nullptr;
        }
        list->entries_[static_cast<std::size_t>(i)] = {left, right};

        double* weights = list->weights_.get() +
                          static_cast<std::size_t>(i) * static_cast<std::size_t>(windowSize);
        double total = 0.0;
        for (std::int32_t j = left; j <= right; ++j) {
            const double w =
                filter.weight(((center - static_cast<double>(j)) + (r * 0.5 - 0.5)) * fscale) *
                fscale;
            weights[j - left] = w;
            total = total + w;
        }
        if (total > 0.0 && total != 1.0) {
            const double inverse = 1.0 / total;
            for (std::int32_t k = 0; k <= right - left; ++k) {
                weights[k] = weights[k] * inverse;
            }
        }
    }
    return list;
}

bool ImageResizeEngine::resampleRows(const std::uint8_t* in, std::int32_t w, std::uint8_t* out,
                                     std::int32_t newW, std::int32_t rows) const {
    if (in == nullptr || out == nullptr || w < 1 || newW < 1 || rows < 0) {
        return false;
    }
    std::unique_ptr<ContributionList> list;
    if (newW != w) {
        list = computeContributions(*filter_, w, static_cast<double>(newW) / static_cast<double>(w),
                                    newW);
        if (!list) {
            return false;
        }
    }
    applyRows(in, w, out, newW, rows, list.get());
    return true;
}

bool ImageResizeEngine::resampleColumns(const std::uint8_t* in, std::int32_t h, std::uint8_t* out,
                                        std::int32_t newH, std::int32_t columns) const {
    if (in == nullptr || out == nullptr || h < 1 || newH < 1 || columns < 0) {
        return false;
    }
    std::unique_ptr<ContributionList> list;
    if (newH != h) {
        list = computeContributions(*filter_, h, static_cast<double>(newH) / static_cast<double>(h),
                                    newH);
        if (!list) {
            return false;
        }
    }
    applyColumns(in, 0, columns, out, newH, list.get());
    return true;
}

ImagePlane ImageResizeEngine::resamplePlane(const std::uint8_t* plane, std::int32_t w,
                                            std::int32_t h, std::int32_t newW,
                                            std::int32_t newH) const {
    return resamplePlane(plane, w, h, newW, newH, newH);
}

ImagePlane ImageResizeEngine::resamplePlane(const std::uint8_t* plane, std::int32_t w,
                                            std::int32_t h, std::int32_t newW, std::int32_t newH,
                                            std::int32_t visibleH) const {
    if (plane == nullptr || w < 1 || h < 1 || newW < 1 || newH < 1 || visibleH < 1 ||
        visibleH > newH) {
        return nullptr;
    }
    ImagePlane result = allocatePlane(newW, visibleH);
    if (!result) {
        return nullptr;
    }

    // Built with the full newH, but only for the rows that are kept.
    std::unique_ptr<ContributionList> columnList;
    if (newH != h) {
        columnList = computeContributions(
            *filter_, h, static_cast<double>(newH) / static_cast<double>(h), visibleH);
        if (!columnList) {
            return nullptr;
        }
    }
    std::unique_ptr<ContributionList> rowList;
    if (newW != w) {
        rowList = computeContributions(
            *filter_, w, static_cast<double>(newW) / static_cast<double>(w), newW);
        if (!rowList) {
            return nullptr;
        }
    }

    // The order that keeps the intermediate plane the smaller one.
    const bool columnsFirst =
        static_cast<std::int64_t>(newW) * h > static_cast<std::int64_t>(w) * newH;
    if (columnsFirst) {
        ImagePlane middle = allocatePlane(w, visibleH);
        if (!middle) {
            return nullptr;
        }
        applyColumns(plane, 0, w, middle.get(), visibleH, columnList.get());
        applyRows(middle.get(), w, result.get(), newW, visibleH, rowList.get());
        return result;
    }

    // Rows first: only the source rows that the kept output rows read.
    std::int32_t firstRow = 0;
    std::int32_t lastRow = visibleH - 1;
    if (columnList) {
        firstRow = columnList->entry(0).left;
        lastRow = columnList->entry(0).right;
        for (std::int32_t y = 1; y < visibleH; ++y) {
            firstRow = std::min(firstRow, columnList->entry(y).left);
            lastRow = std::max(lastRow, columnList->entry(y).right);
        }
    }
    const std::int32_t middleRows = lastRow - firstRow + 1;
    ImagePlane middle = allocatePlane(newW, middleRows);
    if (!middle) {
        return nullptr;
    }
    applyRows(plane + static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(w), w,
              middle.get(), newW, middleRows, rowList.get());
    applyColumns(middle.get(), firstRow, newW, result.get(), visibleH, columnList.get());
    return result;
}

std::unique_ptr<HV::VUI::Picture> ImageResizeEngine::resize(const HV::VUI::Picture* source,
                                                            std::int32_t targetW,
                                                            std::int32_t targetH,
                                                            std::uint8_t mode) const {
    using HV::VUI::Picture;
    if (source == nullptr || targetW < 1 || targetH < 1) {
        return nullptr;
    }
    const std::int32_t w = source->width();
    const std::int32_t h = source->height();
    if (w < 1 || h < 1 || source->pixels() == nullptr || source->originX() < 0 ||
        source->originY() < 0) {
        return nullptr;
    }
    // The w x h region from the origin must lie inside the block.
    {
        std::uint64_t lastRow = 0;
        std::uint64_t end = 0;
        if (__builtin_add_overflow(static_cast<std::uint64_t>(source->originY()),
                                   static_cast<std::uint64_t>(h - 1), &lastRow) ||
            __builtin_mul_overflow(lastRow, static_cast<std::uint64_t>(w), &end) ||
            __builtin_add_overflow(end, static_cast<std::uint64_t>(source->originX()), &end) ||
            __builtin_add_overflow(end, static_cast<std::uint64_t>(w), &end) ||
            end > source->pixelBytes() / sizeof(std::uint32_t)) {
            return nullptr;
        }
    }

    // Single precision, as the ids were made.
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    const float targetAspect = static_cast<float>(targetW) / static_cast<float>(targetH);
    std::int32_t fitW = targetW;
    std::int32_t fitH = targetH;
    if (std::fabs(aspect - targetAspect) > 0.01) {
        fitH = truncateToInt(static_cast<float>(targetW) / aspect);
        fitW = truncateToInt(static_cast<float>(targetH) * aspect);
        if ((mode & kImageResizeFullWidth) == 0) {
            fitH = std::min(fitH, targetH);
            fitW = std::min(fitW, targetW);
        } else {
            fitW = targetW;
        }
    }
    // An extreme aspect truncates to 0, which would leave nothing to scale to.
    fitW = std::max(fitW, 1);
    fitH = std::max(fitH, 1);

    const bool onCanvas = (mode & kImageResizeCanvas) != 0;
    const std::int32_t canvasW = onCanvas ? targetW : fitW;
    const std::int32_t canvasH = onCanvas ? targetH : fitH;
    // fitW never exceeds canvasW; fitH exceeds canvasH only with the
    // full-width bit, where yOff is 0. So both offsets are >= 0.
    const std::int32_t xOff = (canvasW - fitW) / 2;
    const std::int32_t yOff = (mode & kImageResizeFullWidth) != 0 ? 0 : (canvasH - fitH) / 2;
    const std::int32_t visibleW = std::min(fitW, canvasW - xOff);
    const std::int32_t visibleH = std::min(fitH, canvasH - yOff);
    if (xOff < 0 || yOff < 0 || visibleW < 1 || visibleH < 1) {
        return nullptr;
    }

    std::unique_ptr<Picture> canvas(new (std::nothrow) Picture);
    if (!canvas || !canvas->setSize(canvasW, canvasH, true)) {
        return nullptr;
    }
    // Alpha 1 over the zero-filled block: every pixel stays transparent black.
    canvas->fill(0, 0, canvasW, canvasH, 0x01000000u);

    const bool withAlpha = (mode & kImageResizeAlpha) != 0;
    const int planeCount = withAlpha ? 4 : 3;
    // Planes in the order R, G, B, A; each as the bit shift of its channel.
    static constexpr int kShifts[4] = {16, 8, 0, 24};
    ImagePlane scaled[4];
    {
        ImagePlane plane = allocatePlane(w, h);
        if (!plane) {
            return nullptr;
        }
        for (int p = 0; p < planeCount; ++p) {
            const int shift = kShifts[p];
            for (std::int32_t y = 0; y < h; ++y) {
                const std::uint32_t* row = source->pixelAddress(0, y);
                std::uint8_t* dst =
                    plane.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
                for (std::int32_t x = 0; x < w; ++x) {
                    dst[x] = static_cast<std::uint8_t>(row[x] >> shift);
                }
            }
            scaled[p] = resamplePlane(plane.get(), w, h, fitW, fitH, visibleH);
            if (!scaled[p]) {
                return nullptr;
            }
        }
    }

    for (std::int32_t y = 0; y < visibleH; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(fitW);
        for (std::int32_t x = 0; x < visibleW; ++x) {
            const std::size_t i = rowStart + static_cast<std::size_t>(x);
            const std::uint32_t a = withAlpha ? scaled[3][i] : 0xFFu;
            const std::uint32_t colour = a << 24 | std::uint32_t{scaled[0][i]} << 16 |
                                         std::uint32_t{scaled[1][i]} << 8 | scaled[2][i];
            canvas->setPixel(xOff + x, yOff + y, colour);
        }
    }
    return canvas;
}
