/*
 * Element-wise and reducing kernels over float arrays, built on SSE2 vectors with scalar paths for
 * the edges. Most kernels go through headBlocksTail, which picks one controlling array: that array
 * gets aligned vector loads or stores, and the other arrays are read or written unaligned.
 * Reductions keep several per-lane accumulators and fold them in a fixed order at the end, and the
 * long sums are carried on in long double. Lanes where the fast estimate cannot be used (zero,
 * subnormal, huge or infinite values) are redone exactly, one element at a time. No state is kept
 * between calls.
 */
#include "dsp/VectorKernels.h"

#include <emmintrin.h>
#include <pmmintrin.h>

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsp/SimdLanes.h"

namespace HV::DSP {

namespace {

using simd::isAligned16;
using simd::select;

// Elements before the first 16-byte boundary of control go to one(i), full
// blocks of Step elements after it to block(i), the rest to one(i).
template <int Step, class T, class One, class Block>
void headBlocksTail(const T* control, std::int32_t n, One one, Block block) {
    // If control is not 4-byte aligned it never reaches a boundary, and all n elements go through
    // one(). Example with Step 8, n = 20 and control ending in 0x8: i = 0 and 1 singly, blocks at
    // 2 and 10, then 18 and 19 singly.
    std::int32_t i = 0;
    while (i < n && !isAligned16(control + i))
        one(i++);
    for (; n - i >= Step; i += Step)
        block(i);
    for (; i < n; ++i)
        one(i);
}

// The masks come from vector compares, so each lane is all ones or all zeros and the bitwise blend
// picks whole lanes.
inline __m128i selectInt(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// Two floats into the low half of a vector, the rest 0; any 4-byte alignment.
inline __m128 loadTwo(const float* p) {
    // This is a 64-bit load, so it reads exactly two floats and nothing past them; the upper two
    // lanes become +0.
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// When a is NaN or equal to b, the result is b. This matches _mm_max_ps(a, b), which returns its
// second operand in those cases, so the scalar and vector paths agree as long as the running value
// is passed second.
inline float greater(float a, float b) {
    return a > b ? a : b;
}

}  // namespace

// The walk runs backward. Elements are done singly until data + i sits on a boundary, then in
// blocks of eight, then up to four singly, and the outer loop repeats until i reaches 0. Example
// with n = 13 and aligned data: element 12 singly, one block 4..11, then 3..0 singly.
void vectorScale(float factor, float* data, std::int32_t n) {
    const __m128 f = _mm_set1_ps(factor);
    std::int32_t i = n;
    while (i > 0) {
        // Singly while the end of what is left is not aligned; then blocks of eight.
        while (i > 0 && !isAligned16(data + i))
            data[--i] *= factor;
        // Each block stores its upper four floats first, which keeps the backward order inside the
        // block.
        for (; i >= 8; i -= 8) {
            _mm_store_ps(data + i - 4, _mm_mul_ps(_mm_load_ps(data + i - 4), f));
            _mm_store_ps(data + i - 8, _mm_mul_ps(_mm_load_ps(data + i - 8), f));
        }
        for (int k = 0; k < 4 && i > 0; ++k)
            data[--i] *= factor;
    }
}

namespace {

// Threshold of in into out: where replace(x) holds, value.
template <class Replace>
void threshold(const float* in, float* out, std::int32_t n, float level, float value, Replace replace) {
    // The controlling array is out, so out is stored aligned and in is loaded unaligned. Lone
    // elements pass through lane 0 of the same select, so they follow the same NaN rule as the
    // blocks.
    const __m128 l = _mm_set1_ps(level), v = _mm_set1_ps(value);
    headBlocksTail<8>(
        out, n,
        [&](std::int32_t i) {
            const __m128 x = _mm_load_ss(in + i);
            _mm_store_ss(out + i, select(replace(l, x), v, x));
        },
        [&](std::int32_t i) {
            for (int k = 0; k < 8; k += 4) {
                const __m128 x = _mm_loadu_ps(in + i + k);
                _mm_store_ps(out + i + k, select(replace(l, x), v, x));
            }
        });
}

template <class Replace>
void thresholdBits(const std::uint32_t* in, std::uint32_t* out, std::int32_t n, std::uint32_t level,
                   std::uint32_t value, Replace replace) {
    // A negative level compares unsigned: flipping the sign bit of both sides
    // turns that into the signed compare.
    const bool unsignedCompare = std::int32_t(level) < 0;
    // Example: level is the bit pattern of -1.0f, 0xBF800000, so the compare is unsigned. Then
    // -2.0f (0xC0000000) is above it and is replaced by Less, while +1.0f (0x3F800000) is below it
    // and kept. In numbers, -2 < -1 and 1 > -1.
    const __m128i flip = _mm_set1_epi32(unsignedCompare ? std::int32_t(0x80000000) : 0);
    const __m128i l = _mm_xor_si128(_mm_set1_epi32(std::int32_t(level)), flip);
    const __m128i v = _mm_set1_epi32(std::int32_t(value));
    auto apply = [&](__m128i x) {
        return selectInt(replace(_mm_xor_si128(x, flip), l, unsignedCompare), v, x);
    };
    // Here the controlling array is in, unlike threshold, which is controlled by out: in is loaded
    // aligned and out stored unaligned.
    headBlocksTail<4>(
        in, n,
        [&](std::int32_t i) {
            const __m128i r = apply(_mm_cvtsi32_si128(std::int32_t(in[i])));
            out[i] = std::uint32_t(_mm_cvtsi128_si32(r));
        },
        [&](std::int32_t i) {
            const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), apply(x));
        });
}

}  // namespace

void vectorThresholdLess(const float* in, float* out, std::int32_t n, float level, float value) {
    // The negated compare is true when x < level or when either side is NaN, which is how a NaN
    // element becomes value.
    threshold(in, out, n, level, value, [](__m128 l, __m128 x) { return _mm_cmpnle_ps(l, x); });
}

void vectorThresholdGreater(const float* in, float* out, std::int32_t n, float level, float value) {
    // An ordered compare, false for NaN, so a NaN element is kept.
    threshold(in, out, n, level, value, [](__m128 l, __m128 x) { return _mm_cmplt_ps(l, x); });
}

// With the sign bits flipped for a negative level, "unsigned above" is the
// signed compare in the same direction.
void vectorThresholdLessBits(const std::uint32_t* in, std::uint32_t* out, std::int32_t n,
                             std::uint32_t level, std::uint32_t value) {
    thresholdBits(in, out, n, level, value, [](__m128i x, __m128i l, bool unsignedCompare) {
        return unsignedCompare ? _mm_cmpgt_epi32(x, l) : _mm_cmplt_epi32(x, l);
    });
}

void vectorThresholdGreaterBits(const std::uint32_t* in, std::uint32_t* out, std::int32_t n,
                                std::uint32_t level, std::uint32_t value) {
    thresholdBits(in, out, n, level, value, [](__m128i x, __m128i l, bool unsignedCompare) {
        return unsignedCompare ? _mm_cmplt_epi32(x, l) : _mm_cmpgt_epi32(x, l);
    });
}

void vectorAbs(const float* in, float* out, std::int32_t n) {
    // Only the sign bit is cleared, so a NaN keeps its payload and -0 becomes +0.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    headBlocksTail<16>(
        out, n,
        [&](std::int32_t i) { _mm_store_ss(out + i, _mm_and_ps(_mm_load_ss(in + i), magnitude)); },
        [&](std::int32_t i) {
            for (int k = 0; k < 16; k += 4)
                _mm_store_ps(out + i + k, _mm_and_ps(_mm_loadu_ps(in + i + k), magnitude));
        });
}

namespace {

// The four lanes are folded into start with greater, lane 0 first.
float acrossMax(__m128 v, float start) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    float m = start;
    for (float lane : lanes)
        m = greater(lane, m);
    return m;
}

}  // namespace

void vectorMax(const float* data, std::int32_t n, float* out) {
    if (n <= 0)
        return;
    float m = data[0];
    // The vector accumulator starts from a real element rather than an identity value, so seeding
    // it adds no value that was not in the data.
    __m128 acc = _mm_set1_ps(data[0]);
    headBlocksTail<4>(
        data, n, [&](std::int32_t i) { m = greater(data[i], m); },
        [&](std::int32_t i) { acc = _mm_max_ps(_mm_load_ps(data + i), acc); });
    *out = acrossMax(acc, m);
}

// Two accumulators split each block of eight. At the end they are joined and folded starting from
// their own lane 0, which is already among the four lanes, so the fold adds nothing new.
void vectorMaxAligned8(const float* data, std::int32_t n, float* out) {
    assert(n >= 8 && n % 8 == 0 && isAligned16(data));
    __m128 a = _mm_load_ps(data), b = _mm_load_ps(data + 4);
    for (std::int32_t i = 8; i < n; i += 8) {
        a = _mm_max_ps(_mm_load_ps(data + i), a);
        b = _mm_max_ps(_mm_load_ps(data + i + 4), b);
    }
    const __m128 m = _mm_max_ps(b, a);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, m);
    *out = acrossMax(m, lanes[0]);
}

// The controlling array is inout: its loads and stores are aligned, while in is read unaligned.
void vectorMaxInto(const float* in, float* inout, std::int32_t n) {
    headBlocksTail<32>(
        inout, n, [&](std::int32_t i) { inout[i] = greater(in[i], inout[i]); },
        [&](std::int32_t i) {
            for (int k = 0; k < 32; k += 4)
                _mm_store_ps(inout + i + k, _mm_max_ps(_mm_loadu_ps(in + i + k), _mm_load_ps(inout + i + k)));
        });
}

namespace {

// After each block of this many floats, its single-precision sum is added into the long double
// total, so single-precision rounding builds up over at most 32768 elements.
constexpr std::int32_t kSumBlock = 32768;
constexpr std::int32_t kStdDevBlock = 1024;

// One block summed in single precision: four accumulators, 16 elements per
// step, then four, two and one; returned as (e0 + e2) and (e1 + e3) of
// (acc0 + acc2) + (acc1 + acc3). data is 16-byte aligned.
void sumBlock(const float* data, std::int32_t n, float& first, float& second) {
    // The leftovers take fixed places. Example n = 23: sixteen go into acc0 to acc3, four into
    // acc0, a pair into the low lanes of acc1, and the last one into lane 0 of acc2.
    __m128 acc0 = _mm_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    std::int32_t i = 0;
    for (; n - i >= 16; i += 16) {
        acc0 = _mm_add_ps(acc0, _mm_load_ps(data + i));
        acc1 = _mm_add_ps(acc1, _mm_load_ps(data + i + 4));
        acc2 = _mm_add_ps(acc2, _mm_load_ps(data + i + 8));
        acc3 = _mm_add_ps(acc3, _mm_load_ps(data + i + 12));
    }
    for (; n - i >= 4; i += 4)
        acc0 = _mm_add_ps(acc0, _mm_load_ps(data + i));
    if (n - i >= 2) {
        acc1 = _mm_add_ps(acc1, loadTwo(data + i));
        i += 2;
    }
    if (n - i == 1)
        acc2 = _mm_add_ps(acc2, _mm_load_ss(data + i));
    alignas(16) float e[4];
    _mm_store_ps(e, _mm_add_ps(_mm_add_ps(acc0, acc2), _mm_add_ps(acc1, acc3)));
    first = e[0] + e[2];
    second = e[1] + e[3];
}

// Plain extended-precision sums of the elements and of their squares.
void extendedSums(const float* data, std::int32_t n, long double& s1, long double& s2) {
    for (std::int32_t i = 0; i < n; ++i) {
        s1 += data[i];
        s2 += (long double)data[i] * data[i];
    }
}

float standardDeviation(long double s1, long double s2, std::int32_t n) {
    // n·(n - 1) in extended precision: it overflows 32 bits from n = 46342 on.
    const long double count = n;
    // Example data {1, 2, 3}: s1 = 6 and s2 = 14, so the variance is (3·14 - 36) / (3·2) = 1 and
    // the result is 1.
    const long double variance = (count * s2 - s1 * s1) / (count * (count - 1));
    // The sign bit decides: a negative variance (or -0) from rounding gives 0.
    return std::signbit(variance) ? 0.0f : float(std::sqrt(variance));
}

}  // namespace

long double vectorSum(const float* data, std::int32_t n) {
    long double total = 0;
    std::int32_t i = 0;
    // Leading unaligned elements go straight into the long double total. Every block after that
    // starts on a boundary, because each full block is 32768 floats, so sumBlock's aligned loads
    // hold. With n <= 0 the result is 0.
    while (i < n && !isAligned16(data + i))
        total += data[i++];
    for (; i < n; i += kSumBlock) {
        const std::int32_t count = n - i < kSumBlock ? n - i : kSumBlock;
        float first, second;
        sumBlock(data + i, count, first, second);
        total += first;
        total += second;
    }
    return total;
}

long double vectorSumX87(const float* data, std::int32_t n) {
    long double partial[8] = {};
    std::int32_t i = 0;
    for (; n - i >= 8; i += 8) {
        for (int k = 0; k < 8; ++k)
            partial[k] += data[i + k];
    }
    for (; i < n; ++i)
        partial[i % 8] += data[i];
    return ((partial[0] + partial[4]) + (partial[2] + partial[6])) +
           ((partial[1] + partial[5]) + (partial[3] + partial[7]));
}

void vectorStdDev(const float* data, std::int32_t n, float* out) {
    // For n <= 8 the extended-precision path is used; it also gives 0 for n <= 1.
    if (n <= 8) {
        vectorStdDevX87(data, n, out);
        return;
    }
    long double s1 = 0, s2 = 0;
    std::int32_t i = 0;
    while (i < n && !isAligned16(data + i)) {
        extendedSums(data + i, 1, s1, s2);
        ++i;
    }
    for (; n - i >= 4; ) {
        // Each block is min(the whole groups of four left, 1024) elements. Example with 2050 left:
        // a block of 1024, another of 1024, then the last 2 go to extendedSums.
        const std::int32_t end = i + ((n - i) / 4 * 4 < kStdDevBlock ? (n - i) / 4 * 4 : kStdDevBlock);
        __m128 sum = _mm_setzero_ps(), squares = _mm_setzero_ps();
        for (; i < end; i += 4) {
            const __m128 x = _mm_load_ps(data + i);
            sum = _mm_add_ps(sum, x);
            squares = _mm_add_ps(squares, _mm_mul_ps(x, x));
        }
        alignas(16) float a[4], b[4];
        _mm_store_ps(a, sum);
        _mm_store_ps(b, squares);
        // Each block's four lane sums are added into s1 and s2 in extended precision before the
        // next block starts again from zero.
        for (int k = 0; k < 4; ++k) {
            s1 += a[k];
            s2 += b[k];
        }
    }
    extendedSums(data + i, n - i, s1, s2);
    *out = standardDeviation(s1, s2, n);
}

void vectorStdDevX87(const float* data, std::int32_t n, float* out) {
    // With n = 1, count·(count - 1) is 0 and the formula would divide 0 by 0, so these cases
    // return 0 first.
    if (n <= 1) {
        *out = 0.0f;
        return;
    }
    long double s1 = 0, s2 = 0;
    extendedSums(data, n, s1, s2);
    *out = standardDeviation(s1, s2, n);
}

// There is no alignment step: all loads are unaligned. The tail is added in pairs and a final
// single into one scalar, and the lanes are summed in a fixed order.
void vectorDot(const float* a, const float* b, std::int32_t n, float* out) {
    __m128 acc0 = _mm_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    std::int32_t i = 0;
    for (; n - i >= 16; i += 16) {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
        acc2 = _mm_add_ps(acc2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
        acc3 = _mm_add_ps(acc3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
    }
    float rest = 0.0f;
    for (; n - i >= 2; i += 2)
        rest += a[i] * b[i] + a[i + 1] * b[i + 1];
    if (i < n)
        rest += a[i] * b[i];
    alignas(16) float e[4];
    _mm_store_ps(e, _mm_add_ps(_mm_add_ps(acc0, acc1), _mm_add_ps(acc2, acc3)));
    *out = ((e[0] + e[1]) + (e[2] + e[3])) + rest;
}

namespace {

// Two complex products a·b in one vector: (ar·br - ai·bi, ar·bi + ai·br),
// as the two products t1 = ar·(br, bi) and t2 = ai·(bi, br) combined.
struct ProductTerms {
    __m128 t1, t2;
    // The a shuffle (2,2,0,0) gives (ar0, ar0, ar1, ar1), so t1 = (ar·br, ar·bi) for each value.
    // The b shuffle (2,3,0,1) swaps each pair, giving t2 = (ai·bi, ai·br).
    ProductTerms(__m128 a, __m128 b)
        : t1(_mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 0, 0)), b)),
          t2(_mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 1, 1)),
                        _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)))) {}
};

struct Sse2Products {
    __m128 operator()(__m128 a, __m128 b) const {
        const ProductTerms t(a, b);
        // _mm_set_epi32 lists lanes from high to low, so lanes 0 and 2 get the sign bit. The real
        // parts therefore become t1 - t2 and the imaginary parts t1 + t2.
        const __m128 negateEven =
            _mm_castsi128_ps(_mm_set_epi32(0, std::int32_t(0x80000000), 0, std::int32_t(0x80000000)));
        return _mm_add_ps(t.t1, _mm_xor_ps(t.t2, negateEven));
    }
};

struct Sse3Products {
    __attribute__((target("sse3"))) __m128 operator()(__m128 a, __m128 b) const {
        const ProductTerms t(a, b);
        // addsub subtracts in the even lanes and adds in the odd ones, which is the same
        // combination without the sign mask.
        return _mm_addsub_ps(t.t1, t.t2);
    }
};

template <class Products>
void complexMultiplyAll(const float* a, float* b, std::int32_t n, Products products) {
    std::int32_t k = 0;
    for (; n - k >= 4; k += 4) {
        // Each vector of b is loaded before it is overwritten, so writing the products into b in
        // place is fine.
        _mm_storeu_ps(b + 2 * k, products(_mm_loadu_ps(a + 2 * k), _mm_loadu_ps(b + 2 * k)));
        _mm_storeu_ps(b + 2 * k + 4, products(_mm_loadu_ps(a + 2 * k + 4), _mm_loadu_ps(b + 2 * k + 4)));
    }
    for (; k < n; ++k) {
        // One complex value per step through 64-bit loads and stores. The zeroed upper lanes give
        // products that are never stored.
        const __m128 one = products(loadTwo(a + 2 * k), loadTwo(b + 2 * k));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b + 2 * k), _mm_castps_si128(one));
    }
}

}  // namespace

void vectorComplexMultiply(const float* a, float* b, std::int32_t n) {
    complexMultiplyAll(a, b, n, Sse2Products());
}

void vectorComplexMultiplySse3(const float* a, float* b, std::int32_t n) {
    complexMultiplyAll(a, b, n, Sse3Products());
}

namespace {

// |z| for the four values whose real parts are re and imaginary parts im.
__m128 magnitudes(__m128 re, __m128 im) {
    const __m128 s = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
    const __m128 y = _mm_rsqrt_ps(s);
    const __m128 m = _mm_mul_ps(s, y);
    // With y ≈ 1/√s and m = s·y ≈ √s, one Newton step gives 0.5·m·(3 - m·y).
    __m128 r = _mm_mul_ps(_mm_mul_ps(m, _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(m, y))), _mm_set1_ps(0.5f));
    // For s = 0 the estimate is infinite and s·y is NaN, so these lanes are forced to 0.
    r = _mm_andnot_ps(_mm_cmpeq_ps(s, _mm_setzero_ps()), r);
    // The estimate fails where s is subnormal (its reciprocal square root
    // overflows) or infinite (the squares overflowed), and s is 0 for a
    // value too small to square: exact there, 0 only for 0.
    const __m128 zero = _mm_setzero_ps();
    const __m128 notZero = _mm_or_ps(_mm_cmpneq_ps(re, zero), _mm_cmpneq_ps(im, zero));
    const __m128 exact = _mm_or_ps(_mm_and_ps(notZero, _mm_cmplt_ps(s, _mm_set1_ps(FLT_MIN))),
                                   _mm_cmpeq_ps(s, _mm_set1_ps(INFINITY)));
    return simd::patchLanes(r, _mm_movemask_ps(exact), re, im, [](float a, float b) { return std::hypot(a, b); });
}

}  // namespace

void vectorMagnitude(const float* in, float* out, std::int32_t n) {
    headBlocksTail<4>(
        out, n,
        [&](std::int32_t k) {
            // Lone values load their real and imaginary parts into lane 0 of separate vectors.
            _mm_store_ss(out + k, magnitudes(_mm_load_ss(in + 2 * k), _mm_load_ss(in + 2 * k + 1)));
        },
        [&](std::int32_t k) {
            const __m128 v0 = _mm_loadu_ps(in + 2 * k), v1 = _mm_loadu_ps(in + 2 * k + 4);
            // The (2,0,2,0) shuffle gathers the four real parts of the two loaded vectors, and
            // (3,1,3,1) gathers the four imaginary parts.
            _mm_store_ps(out + k, magnitudes(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)),
                                             _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))));
        });
}

namespace {

constexpr float kHugeDenominator = 8.50705917e37f;  // 2^126: its reciprocal is subnormal

// num / den exactly, with the rules for a zero denominator.
float divideOne(float den, float num, std::int32_t& status) {
    if (den == 0.0f) {
        // status is only ever set to 1 and never cleared, so one zero denominator anywhere makes
        // the call return 1.
        status = 1;
        if (num > 0.0f)
            return INFINITY;
        if (num < 0.0f)
            return -INFINITY;
        return NAN;
    }
    return num / den;
}

// Four quotients: the refined reciprocal, or one by one when a denominator
// is one the estimate cannot serve (zero, subnormal, huge or infinite) or a
// result is not finite.
void divideGroup(const float* den, const float* num, float* out, std::int32_t& status) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 d = _mm_loadu_ps(den);
    const __m128 a = _mm_and_ps(d, magnitude);
    // A NaN denominator passes this test. Its quotient comes out NaN and is caught by the
    // finiteness check below.
    const __m128 unfit = _mm_or_ps(_mm_cmplt_ps(a, _mm_set1_ps(FLT_MIN)),
                                   _mm_cmpge_ps(a, _mm_set1_ps(kHugeDenominator)));
    if (_mm_movemask_ps(unfit) == 0) {
        const __m128 r = _mm_rcp_ps(d);
        const __m128 e = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(d, r));
        const __m128 q = _mm_mul_ps(_mm_loadu_ps(num), r);
        // With e = 1 - d·r we have 1/(d·r) = 1/(1 - e) ≈ 1 + e + e², so the quotient is q·(1 + e +
        // e²).
        const __m128 result = _mm_add_ps(q, _mm_mul_ps(_mm_add_ps(q, _mm_mul_ps(q, e)), e));
        // A quotient that overflows, or an infinite numerator, meets 0·∞ in
        // the refinement: such a group is divided exactly as well.
        if (_mm_movemask_ps(_mm_cmpnlt_ps(_mm_and_ps(result, magnitude), _mm_set1_ps(INFINITY))) == 0) {
            _mm_storeu_ps(out, result);
            return;
        }
    }
    for (int k = 0; k < 4; ++k)
        out[k] = divideOne(den[k], num[k], status);
}

// Fewer than four elements, padded with 1 for the division.
void dividePadded(const float* den, const float* num, float* out, std::int32_t count,
                  std::int32_t& status) {
    // Padding lanes hold 0 / 1. They give a finite 0, so they never force the exact path or set
    // status.
    float d[4] = {1, 1, 1, 1}, x[4] = {}, q[4];
    std::memcpy(d, den, sizeof(float) * count);
    std::memcpy(x, num, sizeof(float) * count);
    divideGroup(d, x, q, status);
    std::memcpy(out, q, sizeof(float) * count);
}

}  // namespace

std::int32_t vectorDivide(const float* den, const float* num, float* out, std::int32_t n) {
    std::int32_t status = 0;
    std::int32_t i = 0;
    // The controlling array is out. Lone elements go through dividePadded, so a single element
    // follows the same rules as a group.
    while (i < n && !isAligned16(out + i)) {
        dividePadded(den + i, num + i, out + i, 1, status);
        ++i;
    }
    for (; n - i >= 4; i += 4)
        divideGroup(den + i, num + i, out + i, status);
    if (i < n)
        dividePadded(den + i, num + i, out + i, n - i, status);
    return status;
}

std::int32_t vectorFindInt(const std::int32_t* data, std::int32_t n, std::int32_t value) {
    const __m128i v = _mm_set1_epi32(value);
    std::int32_t i = 0;
    for (; n - i >= 8; i += 8) {
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), v);
        const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 4)), v);
        // Bit k of mask marks a match at i + k, and the lowest set bit is the first match.
        // Example: a match only at i + 5 gives mask 0b100000 and index i + 5.
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(a)) | (_mm_movemask_ps(_mm_castsi128_ps(b)) << 4);
        if (mask != 0)
            return i + __builtin_ctz(unsigned(mask));
    }
    for (; i < n; ++i) {
        if (data[i] == value)
            return i;
    }
    return -1;
}

std::int32_t vectorFindInt2(const std::int32_t* data, std::int32_t n, const std::int32_t* value) {
    // value is read once, before the search starts.
    return vectorFindInt(data, n, *value);
}

}  // namespace HV::DSP
