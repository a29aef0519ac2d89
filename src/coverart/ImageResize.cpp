#include "coverart/ImageResize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "krn/Assert.h"
#include "vui/Picture.h"

namespace HV::DB {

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

// A plane of width x rows samples of `channels` bytes, or nullptr when it
// has more samples than the picture cap allows pixels or cannot be allocated.
ImagePlane allocatePlane(std::int32_t width, std::int32_t rows, std::size_t channels = 1) {
    if (width < 1 || rows < 1) {
        return nullptr;
    }
    std::size_t samples = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(rows),
                               &samples) ||
        samples > HV::VUI::Picture::kMaxPixels) {
        return nullptr;
    }
    return ImagePlane(new (std::nothrow) std::uint8_t[samples * channels]);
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

// ---------------------------------------------------------------------------
// Four channels at once. A picture's pixels are resampled with the B, G, R
// and A of a pixel side by side in one vector of four doubles (two halves on
// processors without 256-bit vectors), each lane computed exactly as
// convolve() computes one channel: the same products, the same two partial
// sums in the same order, the same rounding. Only the lanes run together, so
// the bytes are those of the one-plane-at-a-time passes.
//
// Each instruction set below gives the vector and its few operations. The
// passes take vectors by reference only: how a vector is passed by value
// differs between functions built for different instruction sets.
// kRowGroup rows are resampled at once in the row pass and kColumnGroup
// pixels at once in the column pass: enough independent sums to keep the
// vector units busy, few enough to stay in registers.

// Rows up to the widest a JPEG can be are widened to doubles once, a few at
// a time (at most 8 MiB); wider ones sample by sample, so memory stays
// bounded for any picture.
constexpr std::int32_t kMaxWidenedRow = 65535;

#if defined(__SSE2__)
struct BaseInstructions {
    struct Vec {
        __m128d low;   // B, G
        __m128d high;  // R, A
    };
    static constexpr int kRowGroup = 2;
    static constexpr int kColumnGroup = 2;

    static inline void zero(Vec& v) {
        v.low = _mm_setzero_pd();
        v.high = _mm_setzero_pd();
    }
    // acc = acc + w * x, rounded after the product and after the sum.
    static inline void addProduct(Vec& acc, double w, const Vec& x) {
        const __m128d weight = _mm_set1_pd(w);
        acc.low = _mm_add_pd(acc.low, _mm_mul_pd(weight, x.low));
        acc.high = _mm_add_pd(acc.high, _mm_mul_pd(weight, x.high));
    }
    static inline void add(Vec& acc, const Vec& x) {
        acc.low = _mm_add_pd(acc.low, x.low);
        acc.high = _mm_add_pd(acc.high, x.high);
    }
    static inline void add(Vec& acc, double x) {
        const __m128d value = _mm_set1_pd(x);
        acc.low = _mm_add_pd(acc.low, value);
        acc.high = _mm_add_pd(acc.high, value);
    }
    static inline void widen(const std::uint8_t* pixel, Vec& to) {
        std::int32_t word = 0;
        std::memcpy(&word, pixel, sizeof word);
        const __m128i zero = _mm_setzero_si128();
        const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        to.low = _mm_cvtepi32_pd(ints);
        to.high = _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, 0xEE));
    }
    // Truncated toward zero, then 0 below 1 and 255 from 256 on, as
    // sampleToByte: clamping to 0..255 first gives the same bytes.
    static inline void store(const Vec& value, std::uint8_t* out) {
        const __m128d zero = _mm_setzero_pd();
        const __m128d top = _mm_set1_pd(255.0);
        const __m128d low = _mm_min_pd(_mm_max_pd(value.low, zero), top);
        const __m128d high = _mm_min_pd(_mm_max_pd(value.high, zero), top);
        const __m128i ints = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ints, ints), ints);
        const std::int32_t word = _mm_cvtsi128_si32(bytes);
        std::memcpy(out, &word, sizeof word);
    }
};
#else
struct BaseInstructions {
    struct Vec {
        double lane[4];
    };
    static constexpr int kRowGroup = 2;
    static constexpr int kColumnGroup = 2;

    static inline void zero(Vec& v) {
        for (double& lane : v.lane) lane = 0.0;
    }
    static inline void addProduct(Vec& acc, double w, const Vec& x) {
        for (int c = 0; c < 4; ++c) acc.lane[c] = acc.lane[c] + w * x.lane[c];
    }
    static inline void add(Vec& acc, const Vec& x) {
        for (int c = 0; c < 4; ++c) acc.lane[c] = acc.lane[c] + x.lane[c];
    }
    static inline void add(Vec& acc, double x) {
        for (double& lane : acc.lane) lane = lane + x;
    }
    static inline void widen(const std::uint8_t* pixel, Vec& to) {
        for (int c = 0; c < 4; ++c) to.lane[c] = static_cast<double>(pixel[c]);
    }
    static inline void store(const Vec& value, std::uint8_t* out) {
        for (int c = 0; c < 4; ++c) out[c] = sampleToByte(value.lane[c]);
    }
};
#endif

#if defined(__x86_64__)
#define MIRAFOLD_AVX __attribute__((target("avx")))
struct AvxInstructions {
    struct Vec {
        __m256d bgra;
    };
    static constexpr int kRowGroup = 4;
    static constexpr int kColumnGroup = 4;

    static inline MIRAFOLD_AVX void zero(Vec& v) { v.bgra = _mm256_setzero_pd(); }
    static inline MIRAFOLD_AVX void addProduct(Vec& acc, double w, const Vec& x) {
        acc.bgra = _mm256_add_pd(acc.bgra, _mm256_mul_pd(_mm256_set1_pd(w), x.bgra));
    }
    static inline MIRAFOLD_AVX void add(Vec& acc, const Vec& x) { acc.bgra = _mm256_add_pd(acc.bgra, x.bgra); }
    static inline MIRAFOLD_AVX void add(Vec& acc, double x) {
        acc.bgra = _mm256_add_pd(acc.bgra, _mm256_set1_pd(x));
    }
    static inline MIRAFOLD_AVX void widen(const std::uint8_t* pixel, Vec& to) {
        std::int32_t word = 0;
        std::memcpy(&word, pixel, sizeof word);
        to.bgra = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
    }
    static inline MIRAFOLD_AVX void store(const Vec& value, std::uint8_t* out) {
        const __m256d clamped =
            _mm256_min_pd(_mm256_max_pd(value.bgra, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
        const __m128i ints = _mm256_cvttpd_epi32(clamped);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(ints, ints), ints);
        const std::int32_t word = _mm_cvtsi128_si32(bytes);
        std::memcpy(out, &word, sizeof word);
    }
};
#endif

// even + odd, the lone last product when the count is odd, then + 0.5: the
// end of convolve().
template <class Isa>
inline void finishSample(typename Isa::Vec& even, const typename Isa::Vec& odd, const double* weights,
                         std::int32_t k, std::int32_t count, const typename Isa::Vec* last, std::uint8_t* out) {
    Isa::add(even, odd);
    if (k < count) {
        Isa::addProduct(even, weights[k], *last);
    }
    Isa::add(even, 0.5);
    Isa::store(even, out);
}

// Output pixels 0..newW-1 of kRows rows at once (they share the weights),
// from rows already widened to one vector per pixel.
template <class Isa, int kRows>
inline void convolveWideRows(const typename Isa::Vec* const* wide, std::uint8_t* const* out,
                             const ContributionList& list, std::int32_t newW) {
    using Vec = typename Isa::Vec;
    for (std::int32_t x = 0; x < newW; ++x) {
        const ContributionList::Entry& e = list.entry(x);
        const double* weights = list.weights(x);
        const std::int32_t count = e.right - e.left + 1;
        const Vec* in[kRows];
        Vec even[kRows];
        Vec odd[kRows];
        for (int r = 0; r < kRows; ++r) {
            in[r] = wide[r] + e.left;
            Isa::zero(even[r]);
            Isa::zero(odd[r]);
        }
        std::int32_t k = 0;
        for (; k + 1 < count; k += 2) {
            for (int r = 0; r < kRows; ++r) {
                Isa::addProduct(even[r], weights[k], in[r][k]);
                Isa::addProduct(odd[r], weights[k + 1], in[r][k + 1]);
            }
        }
        for (int r = 0; r < kRows; ++r) {
            finishSample<Isa>(even[r], odd[r], weights, k, count, in[r] + k,
                              out[r] + static_cast<std::size_t>(x) * 4);
        }
    }
}

// One output sample of kPixels neighbouring pixels (they share the
// weights), widening each source pixel as it is read. Source sample k of
// pixel c is at from + k * step + c * 4.
template <class Isa, int kPixels>
inline void convolvePixels(const std::uint8_t* from, std::size_t step, const double* weights, std::int32_t count,
                           std::uint8_t* out) {
    using Vec = typename Isa::Vec;
    Vec even[kPixels];
    Vec odd[kPixels];
    for (int c = 0; c < kPixels; ++c) {
        Isa::zero(even[c]);
        Isa::zero(odd[c]);
    }
    std::int32_t k = 0;
    for (; k + 1 < count; k += 2) {
        const std::uint8_t* sample0 = from + static_cast<std::size_t>(k) * step;
        const std::uint8_t* sample1 = sample0 + step;
        for (int c = 0; c < kPixels; ++c) {
            Vec a;
            Vec b;
            Isa::widen(sample0 + c * 4, a);
            Isa::widen(sample1 + c * 4, b);
            Isa::addProduct(even[c], weights[k], a);
            Isa::addProduct(odd[c], weights[k + 1], b);
        }
    }
    for (int c = 0; c < kPixels; ++c) {
        Vec last;
        if (k < count) {
            Isa::widen(from + static_cast<std::size_t>(k) * step + c * 4, last);
        }
        finishSample<Isa>(even[c], odd[c], weights, k, count, &last, out + c * 4);
    }
}

// Rows of pixels (stride in pixels) to newW pixels each. Rows no wider than
// kMaxWidenedRow are widened once and kRowGroup of them resampled together;
// wider ones are widened sample by sample. False when the widened rows
// cannot be allocated.
template <class Isa>
inline bool rowPass(const std::uint8_t* in, std::size_t inStride, std::int32_t w, std::uint8_t* out,
                    std::int32_t newW, std::int32_t rows, const ContributionList& list) {
    using Vec = typename Isa::Vec;
    constexpr int kGroup = Isa::kRowGroup;
    const std::size_t width = static_cast<std::size_t>(w);
    const std::size_t inRowBytes = inStride * 4;
    const std::size_t outRowBytes = static_cast<std::size_t>(newW) * 4;
    std::int32_t row = 0;
    if (w <= kMaxWidenedRow) {
        std::unique_ptr<Vec[]> wide(new (std::nothrow) Vec[static_cast<std::size_t>(kGroup) * width]);
        if (!wide) {
            return false;
        }
        for (; row + kGroup <= rows; row += kGroup) {
            const Vec* rowsIn[kGroup];
            std::uint8_t* rowsOut[kGroup];
            for (int r = 0; r < kGroup; ++r) {
                Vec* to = wide.get() + static_cast<std::size_t>(r) * width;
                const std::uint8_t* from = in + static_cast<std::size_t>(row + r) * inRowBytes;
                for (std::size_t i = 0; i < width; ++i) {
                    Isa::widen(from + i * 4, to[i]);
                }
                rowsIn[r] = to;
                rowsOut[r] = out + static_cast<std::size_t>(row + r) * outRowBytes;
            }
            convolveWideRows<Isa, kGroup>(rowsIn, rowsOut, list, newW);
        }
    }
    for (; row < rows; ++row) {
        const std::uint8_t* from = in + static_cast<std::size_t>(row) * inRowBytes;
        std::uint8_t* to = out + static_cast<std::size_t>(row) * outRowBytes;
        for (std::int32_t x = 0; x < newW; ++x) {
            const ContributionList::Entry& e = list.entry(x);
            convolvePixels<Isa, 1>(from + static_cast<std::size_t>(e.left) * 4, 4, list.weights(x),
                                   e.right - e.left + 1, to + static_cast<std::size_t>(x) * 4);
        }
    }
    return true;
}

// Output rows 0..outRows-1 of `columns` pixels each; `in` holds the source
// rows from inFirstRow on (stride in pixels). kColumnGroup neighbouring
// pixels are resampled together.
template <class Isa>
inline void columnPass(const std::uint8_t* in, std::size_t inStride, std::int32_t inFirstRow, std::int32_t columns,
                       std::uint8_t* out, std::int32_t outRows, const ContributionList& list) {
    constexpr int kGroup = Isa::kColumnGroup;
    const std::size_t inRowBytes = inStride * 4;
    const std::size_t outRowBytes = static_cast<std::size_t>(columns) * 4;
    for (std::int32_t y = 0; y < outRows; ++y) {
        const ContributionList::Entry& e = list.entry(y);
        const double* weights = list.weights(y);
        const std::int32_t count = e.right - e.left + 1;
        const std::uint8_t* top = in + static_cast<std::size_t>(e.left - inFirstRow) * inRowBytes;
        std::uint8_t* to = out + static_cast<std::size_t>(y) * outRowBytes;
        std::int32_t x = 0;
        for (; x + kGroup <= columns; x += kGroup) {
            convolvePixels<Isa, kGroup>(top + static_cast<std::size_t>(x) * 4, inRowBytes, weights, count,
                                        to + static_cast<std::size_t>(x) * 4);
        }
        for (; x < columns; ++x) {
            convolvePixels<Isa, 1>(top + static_cast<std::size_t>(x) * 4, inRowBytes, weights, count,
                                   to + static_cast<std::size_t>(x) * 4);
        }
    }
}

using PixelRowPass = bool (*)(const std::uint8_t*, std::size_t, std::int32_t, std::uint8_t*, std::int32_t,
                              std::int32_t, const ContributionList&);
using PixelColumnPass = void (*)(const std::uint8_t*, std::size_t, std::int32_t, std::int32_t, std::uint8_t*,
                                 std::int32_t, const ContributionList&);

// The passes built for each instruction set, each one function with
// everything inlined into it. All do the same IEEE double operations (no
// fused multiply-add), so they give the same bytes.
__attribute__((flatten)) bool rowPassBase(const std::uint8_t* in, std::size_t inStride, std::int32_t w,
                                          std::uint8_t* out, std::int32_t newW, std::int32_t rows,
                                          const ContributionList& list) {
    return rowPass<BaseInstructions>(in, inStride, w, out, newW, rows, list);
}

__attribute__((flatten)) void columnPassBase(const std::uint8_t* in, std::size_t inStride,
                                             std::int32_t inFirstRow, std::int32_t columns, std::uint8_t* out,
                                             std::int32_t outRows, const ContributionList& list) {
    columnPass<BaseInstructions>(in, inStride, inFirstRow, columns, out, outRows, list);
}

#if defined(__x86_64__)
MIRAFOLD_AVX __attribute__((flatten)) bool rowPassAvx(const std::uint8_t* in, std::size_t inStride, std::int32_t w,
                                                      std::uint8_t* out, std::int32_t newW, std::int32_t rows,
                                                      const ContributionList& list) {
    return rowPass<AvxInstructions>(in, inStride, w, out, newW, rows, list);
}

MIRAFOLD_AVX __attribute__((flatten)) void columnPassAvx(const std::uint8_t* in, std::size_t inStride,
                                                         std::int32_t inFirstRow, std::int32_t columns,
                                                         std::uint8_t* out, std::int32_t outRows,
                                                         const ContributionList& list) {
    columnPass<AvxInstructions>(in, inStride, inFirstRow, columns, out, outRows, list);
}
#endif

struct PixelPasses {
    PixelRowPass rows;
    PixelColumnPass columns;
};

constexpr PixelPasses kBasePasses = {&rowPassBase, &columnPassBase};
#if defined(__x86_64__)
constexpr PixelPasses kAvxPasses = {&rowPassAvx, &columnPassAvx};
#endif

const PixelPasses* passesFor(ImageResizeEngine::EInstructions set) {
    switch (set) {
    case ImageResizeEngine::EInstructions::kBase:
        return &kBasePasses;
    case ImageResizeEngine::EInstructions::kAvx:
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx")) {
            return &kAvxPasses;
        }
#endif
        return nullptr;
    }
    return nullptr;
}

// nullptr until chosen: then the best set the processor has.
std::atomic<const PixelPasses*> g_pixelPasses{nullptr};

const PixelPasses& pixelPasses() {
    const PixelPasses* passes = g_pixelPasses.load(std::memory_order_acquire);
    if (passes == nullptr) {
        passes = passesFor(ImageResizeEngine::bestInstructions());
        g_pixelPasses.store(passes, std::memory_order_release);
    }
    return *passes;
}

}  // namespace

// The contributions and the pass order of one resample to newW x newH, of
// which only the top visibleH rows are made. The plane and the pixel forms
// both follow it, so they make the same passes.
struct ImageResizeEngine::Plan {
    // nullptr when that side keeps its length.
    std::unique_ptr<ContributionList> rowList;
    std::unique_ptr<ContributionList> columnList;  // for the visible rows only
    // The order that keeps the intermediate plane the smaller one.
    bool columnsFirst = false;
    // Rows first: the source rows the visible rows read.
    std::int32_t firstRow = 0;
    std::int32_t lastRow = 0;
};

bool ImageResizeEngine::makePlan(std::int32_t w, std::int32_t h, std::int32_t newW, std::int32_t newH,
                                 std::int32_t visibleH, Plan& plan) const {
    // Built with the full newH, but only for the rows that are kept.
    if (newH != h) {
        plan.columnList = computeContributions(
            *filter_, h, static_cast<double>(newH) / static_cast<double>(h), visibleH);
        if (!plan.columnList) {
            return false;
        }
    }
    if (newW != w) {
        plan.rowList = computeContributions(
            *filter_, w, static_cast<double>(newW) / static_cast<double>(w), newW);
        if (!plan.rowList) {
            return false;
        }
    }
    plan.columnsFirst = static_cast<std::int64_t>(newW) * h > static_cast<std::int64_t>(w) * newH;
    plan.firstRow = 0;
    plan.lastRow = visibleH - 1;
    if (plan.columnList) {
        const ContributionList& list = *plan.columnList;
        plan.firstRow = list.entry(0).left;
        plan.lastRow = list.entry(0).right;
        for (std::int32_t y = 1; y < visibleH; ++y) {
            plan.firstRow = std::min(plan.firstRow, list.entry(y).left);
            plan.lastRow = std::max(plan.lastRow, list.entry(y).right);
        }
    }
    return true;
}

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

ImageResizeEngine::EInstructions ImageResizeEngine::bestInstructions() {
    return passesFor(EInstructions::kAvx) != nullptr ? EInstructions::kAvx : EInstructions::kBase;
}

bool ImageResizeEngine::useInstructions(EInstructions set) {
    const PixelPasses* passes = passesFor(set);
    if (passes == nullptr) {
        return false;
    }
    g_pixelPasses.store(passes, std::memory_order_release);
    return true;
}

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
    Plan plan;
    if (!result || !makePlan(w, h, newW, newH, visibleH, plan)) {
        return nullptr;
    }
    if (plan.columnsFirst) {
        ImagePlane middle = allocatePlane(w, visibleH);
        if (!middle) {
            return nullptr;
        }
        applyColumns(plane, 0, w, middle.get(), visibleH, plan.columnList.get());
        applyRows(middle.get(), w, result.get(), newW, visibleH, plan.rowList.get());
        return result;
    }
    // Rows first: only the source rows that the kept output rows read.
    const std::int32_t middleRows = plan.lastRow - plan.firstRow + 1;
    ImagePlane middle = allocatePlane(newW, middleRows);
    if (!middle) {
        return nullptr;
    }
    applyRows(plane + static_cast<std::size_t>(plan.firstRow) * static_cast<std::size_t>(w), w,
              middle.get(), newW, middleRows, plan.rowList.get());
    applyColumns(middle.get(), plan.firstRow, newW, result.get(), visibleH, plan.columnList.get());
    return result;
}

namespace {

// rows rows of pixels to newW each; a plain copy without a list. False
// when the pass's working memory cannot be allocated.
bool pixelRows(const std::uint8_t* in, std::size_t inStride, std::int32_t w, std::uint8_t* out,
               std::int32_t newW, std::int32_t rows, const ContributionList* list) {
    if (list == nullptr) {
        for (std::int32_t row = 0; row < rows; ++row) {
            std::memcpy(out + static_cast<std::size_t>(row) * static_cast<std::size_t>(newW) * 4,
                        in + static_cast<std::size_t>(row) * inStride * 4, static_cast<std::size_t>(w) * 4);
        }
        return true;
    }
    return pixelPasses().rows(in, inStride, w, out, newW, rows, *list);
}

// Output rows 0..outRows-1 of columns pixels from in (rows from inFirstRow
// on); without a list output row y is source row y.
void pixelColumns(const std::uint8_t* in, std::size_t inStride, std::int32_t inFirstRow, std::int32_t columns,
                  std::uint8_t* out, std::int32_t outRows, const ContributionList* list) {
    if (list == nullptr) {
        for (std::int32_t y = 0; y < outRows; ++y) {
            std::memcpy(out + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) * 4,
                        in + static_cast<std::size_t>(y - inFirstRow) * inStride * 4,
                        static_cast<std::size_t>(columns) * 4);
        }
        return;
    }
    pixelPasses().columns(in, inStride, inFirstRow, columns, out, outRows, *list);
}

}  // namespace

ImagePlane ImageResizeEngine::resamplePixels(const HV::VUI::Picture& source, std::int32_t newW,
                                             std::int32_t newH, std::int32_t visibleH) const {
    const std::int32_t w = source.width();
    const std::int32_t h = source.height();
    Plan plan;
    ImagePlane result = allocatePlane(newW, visibleH, 4);
    if (!result || !makePlan(w, h, newW, newH, visibleH, plan)) {
        return nullptr;
    }
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(source.pixelAddress(0, 0));
    const std::size_t stride = source.stride();
    if (plan.columnsFirst) {
        ImagePlane middle = allocatePlane(w, visibleH, 4);
        if (!middle) {
            return nullptr;
        }
        pixelColumns(pixels, stride, 0, w, middle.get(), visibleH, plan.columnList.get());
        if (!pixelRows(middle.get(), static_cast<std::size_t>(w), w, result.get(), newW, visibleH,
                       plan.rowList.get())) {
            return nullptr;
        }
        return result;
    }
    const std::int32_t middleRows = plan.lastRow - plan.firstRow + 1;
    ImagePlane middle = allocatePlane(newW, middleRows, 4);
    if (!middle) {
        return nullptr;
    }
    if (!pixelRows(pixels + static_cast<std::size_t>(plan.firstRow) * stride * 4, stride, w, middle.get(), newW,
                   middleRows, plan.rowList.get())) {
        return nullptr;
    }
    pixelColumns(middle.get(), static_cast<std::size_t>(newW), plan.firstRow, newW, result.get(), visibleH,
                 plan.columnList.get());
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
    // B, G, R, A bytes per pixel, fitW x visibleH.
    const ImagePlane scaled = resamplePixels(*source, fitW, fitH, visibleH);
    if (!scaled) {
        return nullptr;
    }
    for (std::int32_t y = 0; y < visibleH; ++y) {
        const std::uint8_t* row = scaled.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(fitW) * 4;
        for (std::int32_t x = 0; x < visibleW; ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            const std::uint32_t a = withAlpha ? p[3] : 0xFFu;
            const std::uint32_t colour = a << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            canvas->setPixel(xOff + x, yOff + y, colour);
        }
    }
    return canvas;
}

}  // namespace HV::DB
