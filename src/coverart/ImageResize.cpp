#include "coverart/ImageResize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
// GCC 12 takes the 512-bit intrinsics' deliberately undefined start values
// for uninitialised variables once they are inlined. Clang has no such
// warning group and would warn about the pragma itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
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

// The samples one output position sums. Leading pairs of taps whose weight
// is 0 are passed over: a weight of 0 times a sample (a byte) is a zero, and
// a zero added to a partial sum that is still +0 leaves it +0, so the sums
// over the rest are bit for bit the sums over all. Passing over whole pairs
// keeps every later tap on its even or odd side.
struct Taps {
    const double* weights;
    std::int32_t first;  // source index of weights[0]
    std::int32_t count;
};

inline Taps tapsOf(const ContributionList& list, std::int32_t i) {
    const ContributionList::Entry& e = list.entry(i);
    return {list.weights(i) + e.zeroTaps, e.left + e.zeroTaps, e.right - e.left + 1 - e.zeroTaps};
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
            const Taps taps = tapsOf(*list, x);
            dst[x] = convolve(taps.weights, taps.count, src + taps.first, 1);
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
        const Taps taps = tapsOf(*list, y);
        const std::uint8_t* top = in + static_cast<std::size_t>(taps.first - inFirstRow) * stride;
        for (std::int32_t x = 0; x < columns; ++x) {
            dst[x] = convolve(taps.weights, taps.count, top + x, stride);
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
// processors without 256-bit vectors, two pixels to a vector with 512-bit
// ones), each lane computed exactly as convolve() computes one channel: the
// same products, the same two partial sums in the same order, the same
// rounding. Only the lanes run together, so the bytes are those of the
// one-plane-at-a-time passes.
//
// Each instruction set below gives the vector and its few operations. A
// vector holds kPixels pixels whose samples share the weights: in the row
// pass the same pixel of neighbouring rows, in the column pass neighbouring
// pixels of one row; pixel j of a vector is laneStride bytes after pixel 0.
// Single is the set's one-pixel vector, for what is left over. The passes
// take vectors by reference only: how a vector is passed by value differs
// between functions built for different instruction sets. kRowGroup vectors
// are resampled at once in the row pass and kColumnGroup in the column pass:
// enough independent sums to keep the vector units busy, few enough to stay
// in registers.

// Rows are widened to doubles once, a few at a time, while those few take at
// most 16 MiB (rows as wide as a JPEG can be, 65535 pixels, always are);
// wider ones are resampled sample by sample, so memory stays bounded for any
// picture.
constexpr std::size_t kMaxWidenedBytes = std::size_t{16} << 20;

#if defined(__SSE2__)
struct BaseInstructions {
    struct Vec {
        __m128d low;   // B, G
        __m128d high;  // R, A
    };
    using Single = BaseInstructions;
    static constexpr int kPixels = 1;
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
    static inline void widen(const std::uint8_t* pixel, std::size_t /*laneStride*/, Vec& to) {
        std::int32_t word = 0;
        std::memcpy(&word, pixel, sizeof word);
        const __m128i zero = _mm_setzero_si128();
        const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        to.low = _mm_cvtepi32_pd(ints);
        to.high = _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, 0xEE));
    }
    // Truncated toward zero, then 0 below 1 and 255 from 256 on, as
    // sampleToByte: clamping to 0..255 first gives the same bytes.
    static inline void store(const Vec& value, std::uint8_t* out, std::size_t /*laneStride*/) {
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
    using Single = BaseInstructions;
    static constexpr int kPixels = 1;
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
    static inline void widen(const std::uint8_t* pixel, std::size_t /*laneStride*/, Vec& to) {
        for (int c = 0; c < 4; ++c) to.lane[c] = static_cast<double>(pixel[c]);
    }
    static inline void store(const Vec& value, std::uint8_t* out, std::size_t /*laneStride*/) {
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
    using Single = AvxInstructions;
    static constexpr int kPixels = 1;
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
    static inline MIRAFOLD_AVX void widen(const std::uint8_t* pixel, std::size_t /*laneStride*/, Vec& to) {
        std::int32_t word = 0;
        std::memcpy(&word, pixel, sizeof word);
        to.bgra = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
    }
    static inline MIRAFOLD_AVX void store(const Vec& value, std::uint8_t* out, std::size_t /*laneStride*/) {
        const __m256d clamped =
            _mm256_min_pd(_mm256_max_pd(value.bgra, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
        const __m128i ints = _mm256_cvttpd_epi32(clamped);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(ints, ints), ints);
        const std::int32_t word = _mm_cvtsi128_si32(bytes);
        std::memcpy(out, &word, sizeof word);
    }
};

// Two pixels to a vector of eight doubles; what is left over goes through
// the 256-bit set.
#define MIRAFOLD_AVX512 __attribute__((target("avx512f,avx512vl")))
struct Avx512Instructions {
    struct Vec {
        __m512d pixels;  // B, G, R, A of pixel 0, then of pixel 1
    };
    using Single = AvxInstructions;
    static constexpr int kPixels = 2;
    static constexpr int kRowGroup = 4;
    static constexpr int kColumnGroup = 4;

    static inline MIRAFOLD_AVX512 void zero(Vec& v) { v.pixels = _mm512_setzero_pd(); }
    static inline MIRAFOLD_AVX512 void addProduct(Vec& acc, double w, const Vec& x) {
        acc.pixels = _mm512_add_pd(acc.pixels, _mm512_mul_pd(_mm512_set1_pd(w), x.pixels));
    }
    static inline MIRAFOLD_AVX512 void add(Vec& acc, const Vec& x) {
        acc.pixels = _mm512_add_pd(acc.pixels, x.pixels);
    }
    static inline MIRAFOLD_AVX512 void add(Vec& acc, double x) {
        acc.pixels = _mm512_add_pd(acc.pixels, _mm512_set1_pd(x));
    }
    static inline MIRAFOLD_AVX512 void widen(const std::uint8_t* pixel, std::size_t laneStride, Vec& to) {
        std::int32_t first = 0;
        std::int32_t second = 0;
        std::memcpy(&first, pixel, sizeof first);
        std::memcpy(&second, pixel + laneStride, sizeof second);
        const __m128i both = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(second));
        to.pixels = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(both));
    }
    static inline MIRAFOLD_AVX512 void store(const Vec& value, std::uint8_t* out, std::size_t laneStride) {
        const __m512d clamped =
            _mm512_min_pd(_mm512_max_pd(value.pixels, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
        const __m128i bytes = _mm256_cvtepi32_epi8(_mm512_cvttpd_epi32(clamped));
        const std::int32_t first = _mm_cvtsi128_si32(bytes);
        const std::int32_t second = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
        std::memcpy(out, &first, sizeof first);
        std::memcpy(out + laneStride, &second, sizeof second);
    }
};
#endif

// even + odd, the lone last product when the count is odd, then + 0.5: the
// end of convolve().
template <class Isa>
inline void finishSample(typename Isa::Vec& even, const typename Isa::Vec& odd, const double* weights,
                         std::int32_t k, std::int32_t count, const typename Isa::Vec* last, std::uint8_t* out,
                         std::size_t laneStride) {
    Isa::add(even, odd);
    if (k < count) {
        Isa::addProduct(even, weights[k], *last);
    }
    Isa::add(even, 0.5);
    Isa::store(even, out, laneStride);
}

// Output pixels x0..x1-1 of kVectors vectors of rows at once (they share
// the weights), from rows already widened to one vector per pixel, wide[r][i]
// holding sample base + i. The output of vector r goes to out[r], its pixel j
// laneStride bytes further.
template <class Isa, int kVectors>
inline void convolveWideRows(const typename Isa::Vec* const* wide, std::int32_t base, std::uint8_t* const* out,
                             std::size_t laneStride, const ContributionList& list, std::int32_t x0, std::int32_t x1) {
    using Vec = typename Isa::Vec;
    for (std::int32_t x = x0; x < x1; ++x) {
        const Taps taps = tapsOf(list, x);
        const double* weights = taps.weights;
        const std::int32_t count = taps.count;
        const Vec* in[kVectors];
        Vec even[kVectors];
        Vec odd[kVectors];
        for (int r = 0; r < kVectors; ++r) {
            in[r] = wide[r] + (taps.first - base);
            Isa::zero(even[r]);
            Isa::zero(odd[r]);
        }
        std::int32_t k = 0;
        for (; k + 1 < count; k += 2) {
            for (int r = 0; r < kVectors; ++r) {
                Isa::addProduct(even[r], weights[k], in[r][k]);
                Isa::addProduct(odd[r], weights[k + 1], in[r][k + 1]);
            }
        }
        for (int r = 0; r < kVectors; ++r) {
            finishSample<Isa>(even[r], odd[r], weights, k, count, in[r] + k, out[r] + static_cast<std::size_t>(x) * 4,
                              laneStride);
        }
    }
}

// One output sample of kVectors vectors of neighbouring pixels (they share
// the weights), widening each source pixel as it is read. Source sample k
// of pixel c is at from + k * step + c * 4.
template <class Isa, int kVectors>
inline void convolvePixels(const std::uint8_t* from, std::size_t step, const double* weights, std::int32_t count,
                           std::uint8_t* out) {
    using Vec = typename Isa::Vec;
    constexpr std::size_t kVectorBytes = 4 * Isa::kPixels;
    Vec even[kVectors];
    Vec odd[kVectors];
    for (int c = 0; c < kVectors; ++c) {
        Isa::zero(even[c]);
        Isa::zero(odd[c]);
    }
    std::int32_t k = 0;
    for (; k + 1 < count; k += 2) {
        const std::uint8_t* sample0 = from + static_cast<std::size_t>(k) * step;
        const std::uint8_t* sample1 = sample0 + step;
        for (int c = 0; c < kVectors; ++c) {
            Vec a;
            Vec b;
            Isa::widen(sample0 + c * kVectorBytes, 4, a);
            Isa::widen(sample1 + c * kVectorBytes, 4, b);
            Isa::addProduct(even[c], weights[k], a);
            Isa::addProduct(odd[c], weights[k + 1], b);
        }
    }
    for (int c = 0; c < kVectors; ++c) {
        Vec last;
        if (k < count) {
            Isa::widen(from + static_cast<std::size_t>(k) * step + c * kVectorBytes, 4, last);
        }
        finishSample<Isa>(even[c], odd[c], weights, k, count, &last, out + c * kVectorBytes, 4);
    }
}

// The row pass widens a row a tile at a time: the samples of a run of
// neighbouring outputs, few enough that the widened tiles of the rows
// resampled together stay in the first-level cache while their outputs read
// them (each sample several times). A tile is at least as wide as the
// samples of any one output.
constexpr std::size_t kTileBytes = std::size_t{32} << 10;

// Outputs x..endOutput-1, whose samples all lie in firstSample..endSample-1.
struct Tile {
    std::int32_t firstSample;
    std::int32_t endSample;
    std::int32_t endOutput;
};

// The outputs from x on whose samples fit in tileWidth samples from output
// x's first one (output x's always do).
inline Tile tileFrom(const ContributionList& list, std::int32_t x, std::int32_t newW, std::int32_t tileWidth) {
    const std::int32_t first = tapsOf(list, x).first;
    Tile tile{first, list.entry(x).right + 1, x + 1};
    for (; tile.endOutput < newW; ++tile.endOutput) {
        const std::int32_t end = list.entry(tile.endOutput).right + 1;
        if (tapsOf(list, tile.endOutput).first < first || end - first > tileWidth) {
            break;
        }
        tile.endSample = std::max(tile.endSample, end);
    }
    return tile;
}

// The most samples one output of the list sums.
inline std::int32_t widestTaps(const ContributionList& list) {
    std::int32_t widest = 1;
    for (std::int32_t x = 0; x < list.outLength(); ++x) {
        widest = std::max(widest, list.entry(x).right - tapsOf(list, x).first + 1);
    }
    return widest;
}

// Rows from `row` on, kVectors * kPixels at a time while that many are
// left, each tile widened into `wide` (kVectors runs of tileWidth vectors)
// and resampled; gives the first row not done.
template <class Isa, int kVectors>
inline std::int32_t widenedRows(const std::uint8_t* in, std::size_t inRowBytes, std::uint8_t* out,
                                std::size_t outRowBytes, std::int32_t newW, std::int32_t row, std::int32_t rows,
                                const ContributionList& list, typename Isa::Vec* wide, std::int32_t tileWidth) {
    using Vec = typename Isa::Vec;
    constexpr std::int32_t kRows = kVectors * Isa::kPixels;
    for (; row + kRows <= rows; row += kRows) {
        const Vec* rowsIn[kVectors];
        const std::uint8_t* rowsFrom[kVectors];
        std::uint8_t* rowsOut[kVectors];
        for (int r = 0; r < kVectors; ++r) {
            const std::size_t first = static_cast<std::size_t>(row) + static_cast<std::size_t>(r) * Isa::kPixels;
            rowsIn[r] = wide + static_cast<std::size_t>(r) * static_cast<std::size_t>(tileWidth);
            rowsFrom[r] = in + first * inRowBytes;
            rowsOut[r] = out + first * outRowBytes;
        }
        for (std::int32_t x = 0; x < newW;) {
            const Tile tile = tileFrom(list, x, newW, tileWidth);
            for (int r = 0; r < kVectors; ++r) {
                Vec* to = wide + static_cast<std::size_t>(r) * static_cast<std::size_t>(tileWidth);
                const std::uint8_t* from = rowsFrom[r] + static_cast<std::size_t>(tile.firstSample) * 4;
                for (std::int32_t i = 0; i < tile.endSample - tile.firstSample; ++i) {
                    Isa::widen(from + static_cast<std::size_t>(i) * 4, inRowBytes, to[i]);
                }
            }
            convolveWideRows<Isa, kVectors>(rowsIn, tile.firstSample, rowsOut, outRowBytes, list, x, tile.endOutput);
            x = tile.endOutput;
        }
    }
    return row;
}

// Rows of pixels (stride in pixels) to newW pixels each. Rows are widened a
// tile at a time and kRowGroup vectors of them resampled together, then one
// vector at a time; the rows left over, and outputs whose samples are too
// many to widen, go sample by sample. False when the widened tiles cannot be
// allocated.
template <class Isa>
inline bool rowPass(const std::uint8_t* in, std::size_t inStride, std::int32_t /*w*/, std::uint8_t* out,
                    std::int32_t newW, std::int32_t rows, const ContributionList& list) {
    using Vec = typename Isa::Vec;
    constexpr int kGroup = Isa::kRowGroup;
    constexpr std::size_t kGroupBytes = kGroup * sizeof(Vec);  // one sample of every row of a group
    const std::size_t inRowBytes = inStride * 4;
    const std::size_t outRowBytes = static_cast<std::size_t>(newW) * 4;
    const std::size_t tileWidth = std::max(kTileBytes / kGroupBytes, static_cast<std::size_t>(widestTaps(list)));
    std::int32_t row = 0;
    if (tileWidth <= kMaxWidenedBytes / kGroupBytes) {
        std::unique_ptr<Vec[]> wide(new (std::nothrow) Vec[kGroup * tileWidth]);
        if (!wide) {
            return false;
        }
        const auto width = static_cast<std::int32_t>(tileWidth);
        row = widenedRows<Isa, kGroup>(in, inRowBytes, out, outRowBytes, newW, row, rows, list, wide.get(), width);
        row = widenedRows<Isa, 1>(in, inRowBytes, out, outRowBytes, newW, row, rows, list, wide.get(), width);
    }
    for (; row < rows; ++row) {
        const std::uint8_t* from = in + static_cast<std::size_t>(row) * inRowBytes;
        std::uint8_t* to = out + static_cast<std::size_t>(row) * outRowBytes;
        for (std::int32_t x = 0; x < newW; ++x) {
            const Taps taps = tapsOf(list, x);
            convolvePixels<typename Isa::Single, 1>(from + static_cast<std::size_t>(taps.first) * 4, 4, taps.weights,
                                                    taps.count, to + static_cast<std::size_t>(x) * 4);
        }
    }
    return true;
}

// Output rows 0..outRows-1 of `columns` pixels each; `in` holds the source
// rows from inFirstRow on (stride in pixels). kColumnGroup vectors of
// neighbouring pixels are resampled together, then one vector, then what is
// left one pixel at a time.
template <class Isa>
inline void columnPass(const std::uint8_t* in, std::size_t inStride, std::int32_t inFirstRow, std::int32_t columns,
                       std::uint8_t* out, std::int32_t outRows, const ContributionList& list) {
    constexpr std::int32_t kGroupPixels = Isa::kColumnGroup * Isa::kPixels;
    const std::size_t inRowBytes = inStride * 4;
    const std::size_t outRowBytes = static_cast<std::size_t>(columns) * 4;
    for (std::int32_t y = 0; y < outRows; ++y) {
        const Taps taps = tapsOf(list, y);
        const std::uint8_t* top = in + static_cast<std::size_t>(taps.first - inFirstRow) * inRowBytes;
        std::uint8_t* to = out + static_cast<std::size_t>(y) * outRowBytes;
        const auto at = [](std::int32_t x) { return static_cast<std::size_t>(x) * 4; };
        std::int32_t x = 0;
        for (; x + kGroupPixels <= columns; x += kGroupPixels) {
            convolvePixels<Isa, Isa::kColumnGroup>(top + at(x), inRowBytes, taps.weights, taps.count, to + at(x));
        }
        for (; x + Isa::kPixels <= columns; x += Isa::kPixels) {
            convolvePixels<Isa, 1>(top + at(x), inRowBytes, taps.weights, taps.count, to + at(x));
        }
        for (; x < columns; ++x) {
            convolvePixels<typename Isa::Single, 1>(top + at(x), inRowBytes, taps.weights, taps.count, to + at(x));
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
#define MIRAFOLD_PIXEL_PASSES(Name, Isa, Target)                                                                \
    Target __attribute__((flatten)) bool rowPass##Name(const std::uint8_t* in, std::size_t inStride,            \
                                                       std::int32_t w, std::uint8_t* out, std::int32_t newW,    \
                                                       std::int32_t rows, const ContributionList& list) {       \
        return rowPass<Isa>(in, inStride, w, out, newW, rows, list);                                            \
    }                                                                                                           \
    Target __attribute__((flatten)) void columnPass##Name(const std::uint8_t* in, std::size_t inStride,         \
                                                          std::int32_t inFirstRow, std::int32_t columns,        \
                                                          std::uint8_t* out, std::int32_t outRows,              \
                                                          const ContributionList& list) {                       \
        columnPass<Isa>(in, inStride, inFirstRow, columns, out, outRows, list);                                 \
    }

#define MIRAFOLD_NO_TARGET
MIRAFOLD_PIXEL_PASSES(Base, BaseInstructions, MIRAFOLD_NO_TARGET)
#if defined(__x86_64__)
MIRAFOLD_PIXEL_PASSES(Avx, AvxInstructions, MIRAFOLD_AVX)
MIRAFOLD_PIXEL_PASSES(Avx512, Avx512Instructions, MIRAFOLD_AVX512)
#endif

struct PixelPasses {
    PixelRowPass rows;
    PixelColumnPass columns;
};

constexpr PixelPasses kBasePasses = {&rowPassBase, &columnPassBase};
#if defined(__x86_64__)
constexpr PixelPasses kAvxPasses = {&rowPassAvx, &columnPassAvx};
constexpr PixelPasses kAvx512Passes = {&rowPassAvx512, &columnPassAvx512};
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
    case ImageResizeEngine::EInstructions::kAvx512:
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
            return &kAvx512Passes;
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
    // nullptr when that side keeps its length. The column list covers at
    // least the visible rows; a square picture scaled to a square shares one
    // list for both sides (an entry depends only on its index, the length
    // and the scale).
    std::shared_ptr<const ContributionList> rowList;
    std::shared_ptr<const ContributionList> columnList;
    // The order that keeps the intermediate plane the smaller one.
    bool columnsFirst = false;
    // Rows first: the source rows the visible rows read.
    std::int32_t firstRow = 0;
    std::int32_t lastRow = 0;
};

bool ImageResizeEngine::makePlan(std::int32_t w, std::int32_t h, std::int32_t newW, std::int32_t newH,
                                 std::int32_t visibleH, Plan& plan) const {
    if (newW != w) {
        plan.rowList = computeContributions(
            *filter_, w, static_cast<double>(newW) / static_cast<double>(w), newW);
        if (!plan.rowList) {
            return false;
        }
    }
    // Built with the full newH, but only for the rows that are kept.
    if (newH != h && newH == newW && h == w) {
        plan.columnList = plan.rowList;
    } else if (newH != h) {
        plan.columnList = computeContributions(
            *filter_, h, static_cast<double>(newH) / static_cast<double>(h), visibleH);
        if (!plan.columnList) {
            return false;
        }
    }
    plan.columnsFirst = static_cast<std::int64_t>(newW) * h > static_cast<std::int64_t>(w) * newH;
    plan.firstRow = 0;
    plan.lastRow = visibleH - 1;
    if (plan.columnList) {
        const ContributionList& list = *plan.columnList;
        plan.firstRow = tapsOf(list, 0).first;
        plan.lastRow = list.entry(0).right;
        for (std::int32_t y = 1; y < visibleH; ++y) {
            plan.firstRow = std::min(plan.firstRow, tapsOf(list, y).first);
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
    for (const EInstructions set : {EInstructions::kAvx512, EInstructions::kAvx}) {
        if (passesFor(set) != nullptr) {
            return set;
        }
    }
    return EInstructions::kBase;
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
        std::int32_t zeroTaps = 0;
        while (zeroTaps + 1 < right - left + 1 && weights[zeroTaps] == 0.0 && weights[zeroTaps + 1] == 0.0) {
            zeroTaps += 2;
        }
        list->entries_[static_cast<std::size_t>(i)] = {left, right, zeroTaps};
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

// How many threads share a row pass: rows are independent (each computed
// exactly as alone), so a large picture's rows are split among the
// machine's cores; a small one is not worth a thread.
std::int32_t rowShares(std::int32_t w, std::int32_t rows) {
    constexpr std::uint64_t kPixelsPerShare = 256 * 1024;
    constexpr std::int32_t kMaxShares = 4;
    constexpr std::int32_t kMinRowsPerShare = 16;
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(rows);
    const auto cores = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const auto byWork = static_cast<std::int32_t>(std::min<std::uint64_t>(pixels / kPixelsPerShare, kMaxShares));
    return std::max(1, std::min({byWork, cores, kMaxShares, rows / kMinRowsPerShare}));
}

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
    const PixelRowPass pass = pixelPasses().rows;
    const std::int32_t shares = rowShares(w, rows);
    const auto share = [&](std::int32_t k) {
        const std::int32_t from = static_cast<std::int32_t>(static_cast<std::int64_t>(rows) * k / shares);
        const std::int32_t to = static_cast<std::int32_t>(static_cast<std::int64_t>(rows) * (k + 1) / shares);
        return pass(in + static_cast<std::size_t>(from) * inStride * 4, inStride, w,
                    out + static_cast<std::size_t>(from) * static_cast<std::size_t>(newW) * 4, newW, to - from, *list);
    };
    std::vector<char> done(static_cast<std::size_t>(shares), 0);
    std::vector<std::thread> helpers;
    // Room for every helper first: a growth failing after some had started
    // would destroy their threads unjoined.
    helpers.reserve(static_cast<std::size_t>(shares - 1));
    for (std::int32_t k = 1; k < shares; ++k) {
        try {
            helpers.emplace_back([&, k] { done[static_cast<std::size_t>(k)] = share(k) ? 1 : 0; });
        } catch (const std::system_error&) {
            done[static_cast<std::size_t>(k)] = share(k) ? 1 : 0;   // no thread to be had: here
        }
    }
    done[0] = share(0) ? 1 : 0;
    for (std::thread& helper : helpers) helper.join();
    return std::all_of(done.begin(), done.end(), [](char d) { return d != 0; });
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
