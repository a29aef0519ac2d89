#include "dsp/ComplexFft.h"

#include <emmintrin.h>

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/FftIndexing.h"
#include "dsp/SimdLanes.h"

namespace HV::DSP {

AlignedFloats::AlignedFloats(std::size_t count) : count_(count) {
    const std::size_t bytes = ((count * sizeof(float) + 63) / 64) * 64;
    void* p = std::aligned_alloc(64, bytes == 0 ? 64 : bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    std::memset(p, 0, bytes == 0 ? 64 : bytes);
    data_.reset(static_cast<float*>(p));
}

void AlignedFloats::Free::operator()(float* p) const {
    std::free(p);
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRadix4RecordFloats = 24;
constexpr int kRadix2RecordFloats = 8;
// The first pass runs on groups of this many values when log2 n is odd
// (first and second generation) and on groups of 16 otherwise.
constexpr int kRadix8 = 8;
constexpr int kRadix16 = 16;
// The third generation finishes runs of this many values before the long passes.
constexpr int kCacheRun = 1024;

using fftIndex::log2Of;
using simd::isAligned16;

int largestPowerOfFourNotAbove(int n) {
    int p = 1;
    while (p * 4 <= n)
        p *= 4;
    return p;
}

// cos(πk/4) and -sin(πk/4) for k = 0 to 3, as one radix-2 record: the
// factors of the 8-point butterflies, held by the engines rather than the tables.
alignas(16) constexpr float kEighthRoots[8] = {1.0f, 0.70710677f, 0.0f, -0.70710677f,
                                               0.0f, -0.70710677f, -1.0f, -0.70710677f};

// Where the first pass finds the input of position p of the bit-reversed order.
struct InputOrder {
    const float* base;
    const std::int32_t* indexTable;  // null: base is already in bit-reversed order
    int offsets[4];                  // float offsets of positions 4k + 1, 2, 3 from 4k

    InputOrder(const float* b, const std::int32_t* table, int n)
        : base(b), indexTable(table), offsets{0, n, n / 2, 3 * n / 2} {}

    // The four inputs of positions 4k to 4k + 3.
    void quartet(int k, const float* (&at)[4]) const {
        if (indexTable == nullptr) {
            for (int j = 0; j < 4; ++j)
                at[j] = base + 8 * k + 2 * j;
            return;
        }
        for (int j = 0; j < 4; ++j)
            at[j] = base + indexTable[k] + offsets[j];
    }
};

template <bool Inverse>
inline void complexMultiply(__m128 ar, __m128 ai, __m128 wr, __m128 wi, __m128& yr, __m128& yi) {
    if (Inverse)
        wi = _mm_sub_ps(_mm_setzero_ps(), wi);
    yr = _mm_sub_ps(_mm_mul_ps(ar, wr), _mm_mul_ps(ai, wi));
    yi = _mm_add_ps(_mm_mul_ps(ar, wi), _mm_mul_ps(ai, wr));
}

// One radix-4 combination of length L from src to dst (the same array or
// not): the quarters at 0, L/4, L/2 and 3L/4 hold the transforms of the
// inputs 4m, 4m + 2, 4m + 1 and 4m + 3.
template <bool Inverse>
void radix4Group(const float* src, float* dst, int length, const float* records) {
    const int quarterBlocks = length / 16;
    const int quarter = 8 * quarterBlocks;  // floats
    for (int t = 0; t < quarterBlocks; ++t) {
        const float* s = src + 8 * t;
        const float* w = records + kRadix4RecordFloats * t;
        const __m128 y0r = _mm_load_ps(s), y0i = _mm_load_ps(s + 4);
        __m128 y1r, y1i, y2r, y2i, y3r, y3i;
        complexMultiply<Inverse>(_mm_load_ps(s + 2 * quarter), _mm_load_ps(s + 2 * quarter + 4),
                                 _mm_load_ps(w), _mm_load_ps(w + 4), y1r, y1i);
        complexMultiply<Inverse>(_mm_load_ps(s + quarter), _mm_load_ps(s + quarter + 4),
                                 _mm_load_ps(w + 8), _mm_load_ps(w + 12), y2r, y2i);
        complexMultiply<Inverse>(_mm_load_ps(s + 3 * quarter), _mm_load_ps(s + 3 * quarter + 4),
                                 _mm_load_ps(w + 16), _mm_load_ps(w + 20), y3r, y3i);
        const __m128 ar = _mm_add_ps(y0r, y2r), ai = _mm_add_ps(y0i, y2i);
        const __m128 br = _mm_sub_ps(y0r, y2r), bi = _mm_sub_ps(y0i, y2i);
        const __m128 cr = _mm_add_ps(y1r, y3r), ci = _mm_add_ps(y1i, y3i);
        const __m128 dr = _mm_sub_ps(y1r, y3r), di = _mm_sub_ps(y1i, y3i);
        float* o = dst + 8 * t;
        _mm_store_ps(o, _mm_add_ps(ar, cr));
        _mm_store_ps(o + 4, _mm_add_ps(ai, ci));
        _mm_store_ps(o + 2 * quarter, _mm_sub_ps(ar, cr));
        _mm_store_ps(o + 2 * quarter + 4, _mm_sub_ps(ai, ci));
        // Forward: q1 = b - i·d, q3 = b + i·d; the inverse exchanges ±i.
        const __m128 minusIr = di, minusIi = _mm_sub_ps(_mm_setzero_ps(), dr);  // -i·d
        float* q1 = o + (Inverse ? 3 : 1) * quarter;
        float* q3 = o + (Inverse ? 1 : 3) * quarter;
        _mm_store_ps(q1, _mm_add_ps(br, minusIr));
        _mm_store_ps(q1 + 4, _mm_add_ps(bi, minusIi));
        _mm_store_ps(q3, _mm_sub_ps(br, minusIr));
        _mm_store_ps(q3 + 4, _mm_sub_ps(bi, minusIi));
    }
}

// dst[j] = a + T·b, dst[j + half] = a - T·b over blocks, T from radix-2
// records (conjugated for the inverse); a twist of -i (+i inverse) applies
// from the block quarterTurnFrom on, for the closing pass whose second
// quarter of factors is the first times -i.
template <bool Inverse>
void radix2Group(const float* src, float* dst, int half, const float* records,
                 int quarterTurnFrom) {
    const int halfBlocks = half / 4;
    for (int t = 0; t < halfBlocks; ++t) {
        const float* a = src + 8 * t;
        const float* b = a + 2 * half;
        const bool turned = t >= quarterTurnFrom;
        const float* w = records + kRadix2RecordFloats * (turned ? t - quarterTurnFrom : t);
        __m128 wr = _mm_load_ps(w), wi = _mm_load_ps(w + 4);
        if (turned) {
            // -i·W = (Im W, -Re W)
            const __m128 r = wi;
            wi = _mm_sub_ps(_mm_setzero_ps(), wr);
            wr = r;
        }
        __m128 tr, ti;
        complexMultiply<Inverse>(_mm_load_ps(b), _mm_load_ps(b + 4), wr, wi, tr, ti);
        const __m128 ar = _mm_load_ps(a), ai = _mm_load_ps(a + 4);
        float* o = dst + 8 * t;
        _mm_store_ps(o, _mm_add_ps(ar, tr));
        _mm_store_ps(o + 4, _mm_add_ps(ai, ti));
        _mm_store_ps(o + 2 * half, _mm_sub_ps(ar, tr));
        _mm_store_ps(o + 2 * half + 4, _mm_sub_ps(ai, ti));
    }
}

// The one final store of every engine: blocked-split work into the
// destination, interleaved or as it is. Work and destination may be the same.
void finalStore(const float* work, float* dst, int n, bool interleave) {
    if (!interleave) {
        if (work != dst)
            std::memcpy(dst, work, sizeof(float) * 2 * std::size_t(n));
        return;
    }
    for (int b = 0; b < n / 4; ++b) {
        const __m128 re = _mm_load_ps(work + 8 * b), im = _mm_load_ps(work + 8 * b + 4);
        _mm_storeu_ps(dst + 8 * b, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(dst + 8 * b + 4, _mm_unpackhi_ps(re, im));
    }
}

// 4-point DFTs of four quartets of inputs (positions 4k to 4k + 3 for the
// four k given) in bit-reversed order, written as four blocked-split
// blocks in natural order. The quartets are turned into lanes by transposing,
// so the four DFTs run side by side.
template <bool Inverse>
void fourPointDfts(const InputOrder& input, const int (&quartets)[4], float* blocks) {
    __m128 re[4], im[4];
    for (int q = 0; q < 4; ++q) {
        const float* at[4];
        input.quartet(quartets[q], at);
        __m128 a = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(at[0])),
                                reinterpret_cast<const __m64*>(at[1]));
        __m128 b = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(at[2])),
                                reinterpret_cast<const __m64*>(at[3]));
        re[q] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im[q] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    _MM_TRANSPOSE4_PS(re[0], re[1], re[2], re[3]);
    _MM_TRANSPOSE4_PS(im[0], im[1], im[2], im[3]);
    // Position j of every quartet is now in re[j], im[j]; inputs 0, 2, 1, 3.
    const __m128 s01r = _mm_add_ps(re[0], re[1]), s01i = _mm_add_ps(im[0], im[1]);
    const __m128 d01r = _mm_sub_ps(re[0], re[1]), d01i = _mm_sub_ps(im[0], im[1]);
    const __m128 s23r = _mm_add_ps(re[2], re[3]), s23i = _mm_add_ps(im[2], im[3]);
    const __m128 d23r = _mm_sub_ps(re[2], re[3]), d23i = _mm_sub_ps(im[2], im[3]);
    __m128 xr[4], xi[4];
    xr[0] = _mm_add_ps(s01r, s23r);
    xi[0] = _mm_add_ps(s01i, s23i);
    xr[2] = _mm_sub_ps(s01r, s23r);
    xi[2] = _mm_sub_ps(s01i, s23i);
    // Forward: X1 = d01 - i·d23, X3 = d01 + i·d23; the inverse exchanges them.
    const int minusI = Inverse ? 3 : 1, plusI = Inverse ? 1 : 3;
    xr[minusI] = _mm_add_ps(d01r, d23i);
    xi[minusI] = _mm_sub_ps(d01i, d23r);
    xr[plusI] = _mm_sub_ps(d01r, d23i);
    xi[plusI] = _mm_add_ps(d01i, d23r);
    _MM_TRANSPOSE4_PS(xr[0], xr[1], xr[2], xr[3]);
    _MM_TRANSPOSE4_PS(xi[0], xi[1], xi[2], xi[3]);
    for (int q = 0; q < 4; ++q) {
        _mm_store_ps(blocks + 8 * q, xr[q]);
        _mm_store_ps(blocks + 8 * q + 4, xi[q]);
    }
}

// First pass over the values [begin, end) (multiples of 8 or 16): 8-point
// DFTs (two 4-point DFTs and a radix-2 stage with the eighth roots), or
// four 4-point DFTs and the radix-4 stage of L = 16 with the first record.
template <bool Inverse>
void firstPass(const InputOrder& input, float* work, int begin, int end, int size,
               const float* firstRecord) {
    alignas(16) float blocks[32];
    for (int g = begin; g < end; g += kRadix16) {
        // Sixteen values at a time; a lone last group of eight (8 points)
        // computes its 4-point DFTs twice and keeps one copy.
        const int k = g / 4;
        const bool lone = g + kRadix16 > end;
        const int quartets[4] = {k, k + 1, lone ? k : k + 2, lone ? k + 1 : k + 3};
        fourPointDfts<Inverse>(input, quartets, blocks);
        if (size == kRadix16) {
            radix4Group<Inverse>(blocks, work + 2 * g, kRadix16, firstRecord);
            continue;
        }
        radix2Group<Inverse>(blocks, work + 2 * g, kRadix8 / 2, kEighthRoots, 1);
        if (!lone)
            radix2Group<Inverse>(blocks + 16, work + 2 * g + 16, kRadix8 / 2, kEighthRoots, 1);
    }
}

// Radix-4 passes of lengths from `from` up to `to` (each four times the
// last) over the values [begin, end) of work; records points at the first
// pass's records, the others follow.
template <bool Inverse>
const float* radix4Passes(float* work, int begin, int end, int from, int to, const float* records) {
    for (int length = from; length <= to; length *= 4) {
        for (int g = begin; g < end; g += length)
            radix4Group<Inverse>(work + 2 * g, work + 2 * g, length, records);
        records += kRadix4RecordFloats * (length / 16);
    }
    return records;
}

template <bool Inverse>
void transform(FftGeneration generation, const InputOrder& input, float* work, int n,
               const float* twiddles) {
    const bool odd = log2Of(n) % 2 == 1;
    if (generation != FftGeneration::kThird || n == kRadix8) {
        // First and second generation (and the third's dedicated 8 points):
        // radix 8 or 16 first, then radix-4 passes up to L = n.
        const int size = odd ? kRadix8 : kRadix16;
        firstPass<Inverse>(input, work, 0, n, size, twiddles);
        const float* records = odd ? twiddles : twiddles + kRadix4RecordFloats;
        radix4Passes<Inverse>(work, 0, n, size * 4, n, records);
        return;
    }
    // Third generation: radix 16 first, radix-4 passes up to the largest
    // power of four, then a radix-2 pass of L = n when log2 n is odd. Runs of
    // 1024 values are finished first, each reading the table from its start.
    const int top = largestPowerOfFourNotAbove(n);
    const int run = top < kCacheRun ? top : kCacheRun;
    const float* records = twiddles;
    for (int start = 0; start < n; start += run) {
        firstPass<Inverse>(input, work, start, start + run, kRadix16, twiddles);
        records = radix4Passes<Inverse>(work, start, start + run, 64, run, twiddles + kRadix4RecordFloats);
    }
    records = radix4Passes<Inverse>(work, 0, n, run * 4, top, records);
    if (odd)
        radix2Group<Inverse>(work, work, n / 2, records, n / 8);
}

template <bool Inverse>
void inPlaceEngine(FftGeneration generation, float* data, int n, const float* twiddles,
                   float* work, std::int32_t flag) {
    assert(fftSizeSupported(generation, FftPlacement::kInPlace, n));
    float* target = isAligned16(data) ? data : work;
    assert(isAligned16(target));
    transform<Inverse>(generation, InputOrder(data, nullptr, n), target, n, twiddles);
    finalStore(target, data, n, flag == kInterleaved);
}

template <bool Inverse>
void copyEngine(FftGeneration generation, const float* in, float* out, int n,
                const float* twiddles, const std::int32_t* indexTable, float* work) {
    assert(fftSizeSupported(generation, FftPlacement::kOutOfPlace, n));
    float* target = (isAligned16(out) && out != in) ? out : work;
    assert(isAligned16(target));
    transform<Inverse>(generation, InputOrder(in, indexTable, n), target, n, twiddles);
    finalStore(target, out, n, true);
}

void writeRadix4Records(float* out, int length) {
    for (int t = 0; t < length / 16; ++t) {
        for (int lane = 0; lane < 4; ++lane) {
            const int j = 4 * t + lane;
            for (int power = 1; power <= 3; ++power) {
                const double angle = -2 * kPi * double(power) * j / length;
                out[kRadix4RecordFloats * t + 8 * (power - 1) + lane] = float(std::cos(angle));
                out[kRadix4RecordFloats * t + 8 * (power - 1) + 4 + lane] = float(std::sin(angle));
            }
        }
    }
}

void writeRadix2Records(float* out, int length, int count) {
    for (int j = 0; j < count; ++j) {
        const double angle = -2 * kPi * j / length;
        out[kRadix2RecordFloats * (j / 4) + j % 4] = float(std::cos(angle));
        out[kRadix2RecordFloats * (j / 4) + 4 + j % 4] = float(std::sin(angle));
    }
}

}  // namespace

bool fftSizeSupported(FftGeneration generation, FftPlacement placement, int n) {
    if (n < 8 || n > (1 << 30) || (n & (n - 1)) != 0)
        return false;
    switch (generation) {
    case FftGeneration::kFirst:
        return log2Of(n) % 2 == 1 ? n <= 512 : (n >= 16 && n <= 1024);
    case FftGeneration::kSecond:
        return placement == FftPlacement::kOutOfPlace || n >= 32;
    case FftGeneration::kThird:
        return placement == FftPlacement::kOutOfPlace || n >= 16;
    }
    return false;
}

AlignedFloats buildTwiddleTable(FftGeneration generation, int n) {
    std::vector<int> lengths;
    const bool odd = log2Of(n) % 2 == 1;
    const int top = generation == FftGeneration::kThird ? largestPowerOfFourNotAbove(n) : n;
    for (int length = (odd && generation != FftGeneration::kThird) ? 32 : 16; length <= top;
         length *= 4)
        lengths.push_back(length);
    std::size_t floats = 0;
    for (int length : lengths)
        floats += std::size_t(kRadix4RecordFloats) * (length / 16);
    const bool radix2 = generation == FftGeneration::kThird && odd;
    AlignedFloats table(floats + (radix2 ? std::size_t(n) : 0));
    float* out = table.data();
    for (int length : lengths) {
        writeRadix4Records(out, length);
        out += kRadix4RecordFloats * (length / 16);
    }
    if (radix2)
        writeRadix2Records(out, n, n / 2);
    return table;
}

AlignedFloats buildRadix2Records(int length, int count) {
    AlignedFloats records(std::size_t((count + 3) / 4) * kRadix2RecordFloats);
    writeRadix2Records(records.data(), length, count);
    return records;
}

AlignedFloats buildRadix4Records(int length) {
    AlignedFloats records(std::size_t(length / 16) * kRadix4RecordFloats);
    writeRadix4Records(records.data(), length);
    return records;
}

std::vector<std::int32_t> buildIndexTable(int n) {
    const int bits = log2Of(n);
    std::vector<std::int32_t> table;
    for (int k = 0; k < n / 4; ++k)
        table.push_back(std::int32_t(2 * fftIndex::reverseBits(std::uint32_t(4 * k), bits)));
    table.push_back(0);
    return table;
}

#define MIRAFOLD_DSP_IN_PLACE(name, generation, inverse)                                    \
    void name(float* data, int n, const float* twiddles, float* work, std::int32_t flag) { \
        inPlaceEngine<inverse>(generation, data, n, twiddles, work, flag);                  \
    }
#define MIRAFOLD_DSP_COPY(name, generation, inverse)                                            \
    void name(const float* in, float* out, int n, const float* twiddles,                       \
              const std::int32_t* indexTable, float* work) {                                   \
        copyEngine<inverse>(generation, in, out, n, twiddles, indexTable, work);               \
    }

MIRAFOLD_DSP_IN_PLACE(complexFftForward, FftGeneration::kFirst, false)
MIRAFOLD_DSP_IN_PLACE(complexFftInverse, FftGeneration::kFirst, true)
MIRAFOLD_DSP_IN_PLACE(complexFftForward2, FftGeneration::kSecond, false)
MIRAFOLD_DSP_IN_PLACE(complexFftInverse2, FftGeneration::kSecond, true)
MIRAFOLD_DSP_IN_PLACE(complexFftForward3, FftGeneration::kThird, false)
MIRAFOLD_DSP_IN_PLACE(complexFftInverse3, FftGeneration::kThird, true)
MIRAFOLD_DSP_COPY(complexFftForwardCopy, FftGeneration::kFirst, false)
MIRAFOLD_DSP_COPY(complexFftInverseCopy, FftGeneration::kFirst, true)
MIRAFOLD_DSP_COPY(complexFftForwardCopy2, FftGeneration::kSecond, false)
MIRAFOLD_DSP_COPY(complexFftInverseCopy2, FftGeneration::kSecond, true)
MIRAFOLD_DSP_COPY(complexFftForwardCopy3, FftGeneration::kThird, false)
MIRAFOLD_DSP_COPY(complexFftInverseCopy3, FftGeneration::kThird, true)

#undef MIRAFOLD_DSP_IN_PLACE
#undef MIRAFOLD_DSP_COPY

void twiddleTransposeColumns(const float* src, float* dst, const float* records,
                             std::int32_t direction, int stride, int count) {
    const float sign = direction == kTwiddleForward ? 1.0f : -1.0f;
    for (int k = 0; k < count; ++k) {
        const float* block = src + 2 * std::ptrdiff_t(k) * stride;
        const float* w = records + kRadix2RecordFloats * k;
        for (int r = 0; r < 4; ++r) {
            const float wr = w[r], wi = sign * w[4 + r];
            const float xr = block[r], xi = block[4 + r];
            dst[2 * (r * count + k)] = xr * wr - xi * wi;
            dst[2 * (r * count + k) + 1] = xr * wi + xi * wr;
        }
    }
}

void transposeRowsToColumns(float* dst, const float* src, int stride, int count,
                            std::int32_t format) {
    for (int c = 0; c < count; ++c) {
        float* column = dst + 2 * std::ptrdiff_t(c) * stride;
        for (int r = 0; r < 4; ++r) {
            const float* v = src + 2 * (r * count + c);
            if (format == kInterleaved) {
                column[2 * r] = v[0];
                column[2 * r + 1] = v[1];
            } else {
                column[r] = v[0];
                column[4 + r] = v[1];
            }
        }
    }
}

void gatherRows(const float* src, float* dst, int stride, int rows, int len) {
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + 2 * std::ptrdiff_t(r) * len, src + 2 * std::ptrdiff_t(r) * stride,
                    sizeof(float) * 2 * len);
}

void scatterRows(float* dst, const float* src, int stride, int rows, int len, std::int32_t format) {
    for (int r = 0; r < rows; ++r)
        finalStore(src + 2 * std::ptrdiff_t(r) * len, dst + 2 * std::ptrdiff_t(r) * stride, len,
                   format == kInterleaved);
}

void radix4Pass(const float* src, float* dst, int q, int groups, const float* records) {
    for (int g = 0; g < groups; ++g)
        radix4Group<false>(src + 8 * std::ptrdiff_t(g) * q, dst + 8 * std::ptrdiff_t(g) * q, 4 * q, records);
}

void radix4PassInverse(const float* src, float* dst, int q, int groups, const float* records) {
    for (int g = 0; g < groups; ++g)
        radix4Group<true>(src + 8 * std::ptrdiff_t(g) * q, dst + 8 * std::ptrdiff_t(g) * q, 4 * q, records);
}

void radix2Pass(const float* src, float* dst, int h, int groups, const float* records) {
    for (int g = 0; g < groups; ++g)
        radix2Group<false>(src + 4 * std::ptrdiff_t(g) * h, dst + 4 * std::ptrdiff_t(g) * h, h, records, h);
}

void radix2PassInverse(const float* src, float* dst, int h, int groups, const float* records) {
    for (int g = 0; g < groups; ++g)
        radix2Group<true>(src + 4 * std::ptrdiff_t(g) * h, dst + 4 * std::ptrdiff_t(g) * h, h, records, h);
}

void finalRadix2Pass(float* data, int n, const float* records, std::int32_t format) {
    radix2Group<false>(data, data, n / 2, records, n / 16);
    finalStore(data, data, n, format == kInterleaved);
}

void finalRadix2PassInverse(float* data, int n, const float* records, std::int32_t format) {
    radix2Group<true>(data, data, n / 2, records, n / 16);
    finalStore(data, data, n, format == kInterleaved);
}

}  // namespace HV::DSP
