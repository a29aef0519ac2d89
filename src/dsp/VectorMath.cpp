#include "dsp/VectorMath.h"

#include <emmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "dsp/SimdLanes.h"

namespace HV::DSP {

namespace {

using simd::isAligned16;
using simd::select;

constexpr float kExpOverflow = 87.0999985f;
constexpr float kExpUnderflow = -87.3365021f;
constexpr std::int32_t kExpOverflowBits = 0x42AE3333;   // 87.0999985
constexpr std::int32_t kExpUnderflowBits = 0x42AEAC4A;  // 87.3365021
constexpr std::int32_t kQuietNaN = 0x7FC00000;
constexpr std::int32_t kNegativeQuietNaN = std::int32_t(0xFFC00000);
constexpr std::int32_t kPositiveInfinity = 0x7F800000;
constexpr std::int32_t kSignBit = std::int32_t(0x80000000);
constexpr long double kLog2e = 1.442695040888963407359924681001892137L;

// The SSE status flags the exponential raises on purpose.
constexpr unsigned kExpFlags = _MM_EXCEPT_INVALID | _MM_EXCEPT_UNDERFLOW;

float floatOf(std::int32_t bits) {
    return simd::floatOfBits(std::uint32_t(bits));
}

std::int32_t bitsOf(float f) {
    return std::int32_t(simd::bitsOfFloat(f));
}

inline __m128 refinedReciprocal(__m128 d) {
    const __m128 r = _mm_rcp_ps(d);
    return _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(d, r)));
}

inline __m128 constant(std::int32_t bits) {
    return _mm_castsi128_ps(_mm_set1_epi32(bits));
}

// e^x for four elements by the (3,3) Padé form after a two-part ln 2
// reduction; overflow and underflow lanes are given their results by the caller.
__m128 expFormula(__m128 x, __m128 underflow) {
    const __m128 rounding = _mm_or_ps(_mm_set1_ps(12582912.0f), _mm_and_ps(underflow, constant(kSignBit)));
    const __m128 y = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269502f)), rounding);
    const __m128 k = _mm_sub_ps(y, rounding);
    const __m128 r = _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(k, _mm_set1_ps(-0.693359375f))),
                                _mm_mul_ps(k, _mm_set1_ps(0.000212194442f)));
    const __m128 a = _mm_add_ps(_mm_mul_ps(r, r), _mm_set1_ps(10.0f));
    const __m128 odd = _mm_mul_ps(r, _mm_add_ps(a, _mm_set1_ps(50.0f)));
    const __m128 even = _mm_mul_ps(_mm_set1_ps(12.0f), a);
    const __m128 er = _mm_mul_ps(_mm_add_ps(even, odd), refinedReciprocal(_mm_sub_ps(even, odd)));
    // 2^k as the float with exponent field k + 127.
    const __m128i scale = _mm_add_epi32(_mm_slli_epi32(_mm_cvtps_epi32(k), 23), _mm_set1_epi32(0x3F800000));
    return _mm_mul_ps(er, _mm_castsi128_ps(scale));
}

// Overflow lanes: 0x7FC00000 for a quiet NaN of either sign, else +∞.
__m128 expOverflowResult(__m128 x) {
    const __m128i quietBits = _mm_set1_epi32(kQuietNaN);
    const __m128i quiet = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(x), quietBits), quietBits);
    return _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(quiet, quietBits),
                                         _mm_andnot_si128(quiet, _mm_set1_epi32(kPositiveInfinity))));
}

__m128 expGroup(__m128 x) {
    const __m128 underflow = _mm_cmple_ps(x, _mm_set1_ps(kExpUnderflow));
    const __m128 overflow = _mm_cmpnlt_ps(x, _mm_set1_ps(kExpOverflow));
    const __m128 e = select(overflow, expOverflowResult(x), expFormula(x, underflow));
    return _mm_andnot_ps(underflow, e);
}

__m128 expGroup2(__m128 x) {
    const __m128i bits = _mm_castps_si128(x);
    const __m128 underflow = _mm_cmple_ps(x, _mm_set1_ps(kExpUnderflow));
    const __m128 overflow = _mm_castsi128_ps(_mm_cmpgt_epi32(bits, _mm_set1_epi32(kExpOverflowBits)));
    // A NaN that is no overflow (a negative one) comes out as itself, quiet.
    const __m128 passNaN = _mm_andnot_ps(overflow, _mm_cmpunord_ps(x, x));
    __m128 e = select(overflow, expOverflowResult(x), expFormula(x, underflow));
    e = select(passNaN, _mm_or_ps(x, constant(0x00400000)), e);
    return _mm_andnot_ps(underflow, e);
}

// One element from its bit pattern, in extended precision.
float expOne(float x) {
    const std::int32_t b = bitsOf(x);
    if (b >= kExpOverflowBits)
        return floatOf(b >= kQuietNaN ? kQuietNaN : kPositiveInfinity);
    const std::int32_t magnitude = b & 0x7FFFFFFF;
    if (magnitude >= kExpUnderflowBits)
        return magnitude >= kQuietNaN ? floatOf(kNegativeQuietNaN) : 0.0f;
    const long double t = x * kLog2e;
    const long double k = std::nearbyint(t);
    return float(std::ldexp(std::exp2(t - k), int(k)));
}

// Groups of four by group; the last n mod 4 elements singly by expOne, the
// same for both variants (their overflow rules differ in the groups only).
template <class Group>
void expAll(const float* in, float* out, std::int32_t n, Group group) {
    const unsigned callerFlags = _mm_getcsr() & kExpFlags;
    std::int32_t i = 0;
    for (; n - i >= 4; i += 4)
        _mm_storeu_ps(out + i, group(_mm_loadu_ps(in + i)));
    for (; i < n; ++i)
        out[i] = expOne(in[i]);
    // The approximation raises invalid-operation and underflow flags of its
    // own (the NaN and saturated lanes): those go, the caller's stay.
    _mm_setcsr((_mm_getcsr() & ~kExpFlags) | callerFlags);
}

}  // namespace

void vectorExp(const float* in, float* out, std::int32_t n) {
    expAll(in, out, n, expGroup);
}

void vectorExp2(const float* in, float* out, std::int32_t n) {
    expAll(in, out, n, expGroup2);
}

namespace {

constexpr std::int32_t kMantissaThreshold = 0x3504F2;  // mantissa of √2, so m < √2

// The exponent and s = (m - 1)/(m + 1) of four positive normal or subnormal
// numbers (special lanes hold 1); m in [√2/2, √2).
struct LnReduction {
    __m128i e;
    __m128 s;
};

template <bool ExactDivision>
LnReduction lnReduce(__m128 x) {
    // Subnormals are scaled by 2^24 into the normal range first.
    const __m128i subnormal = _mm_cmplt_epi32(_mm_castps_si128(x), _mm_set1_epi32(0x00800000));
    x = select(_mm_castsi128_ps(subnormal), _mm_mul_ps(x, _mm_set1_ps(16777216.0f)), x);
    const __m128i bits = _mm_castps_si128(x);
    const __m128i fraction = _mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF));
    const __m128i high = _mm_cmpgt_epi32(fraction, _mm_set1_epi32(kMantissaThreshold - 1));
    __m128i e = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
    e = _mm_sub_epi32(e, high);  // high lanes: -1 subtracted, one more
    e = _mm_sub_epi32(e, _mm_and_si128(subnormal, _mm_set1_epi32(24)));
    __m128 m = _mm_castsi128_ps(_mm_or_si128(fraction, _mm_set1_epi32(0x3F800000)));
    m = select(_mm_castsi128_ps(high), _mm_mul_ps(m, _mm_set1_ps(0.5f)), m);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 num = _mm_sub_ps(m, one), den = _mm_add_ps(m, one);
    const __m128 s = ExactDivision ? _mm_div_ps(num, den) : _mm_mul_ps(num, refinedReciprocal(den));
    return {e, s};
}

__m128 lnPolynomial(const LnReduction& r) {
    const __m128 z = _mm_mul_ps(r.s, r.s);
    __m128 p = _mm_add_ps(_mm_set1_ps(0.285253823f), _mm_mul_ps(z, _mm_set1_ps(0.237624556f)));
    p = _mm_add_ps(_mm_set1_ps(0.400005966f), _mm_mul_ps(z, p));
    p = _mm_add_ps(_mm_set1_ps(0.666666627f), _mm_mul_ps(z, p));
    p = _mm_add_ps(_mm_set1_ps(2.0f), _mm_mul_ps(z, p));
    return _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(r.e), _mm_set1_ps(0.693147182f)), _mm_mul_ps(r.s, p));
}

struct LnSpecials {
    __m128i zero, negative, top;  // +0; sign bit set; +∞ and NaNs
    __m128i any() const { return _mm_or_si128(zero, _mm_or_si128(negative, top)); }
};

LnSpecials lnSpecials(__m128i bits) {
    return {_mm_cmpeq_epi32(bits, _mm_setzero_si128()), _mm_cmplt_epi32(bits, _mm_setzero_si128()),
            _mm_cmpgt_epi32(bits, _mm_set1_epi32(kPositiveInfinity - 1))};
}

// The logarithm of four elements, with the special results in place.
template <bool ExactDivision>
__m128 lnGroup(__m128 x) {
    const __m128i bits = _mm_castps_si128(x);
    const LnSpecials special = lnSpecials(bits);
    const __m128 safe = select(_mm_castsi128_ps(special.any()), _mm_set1_ps(1.0f), x);
    __m128 result = lnPolynomial(lnReduce<ExactDivision>(safe));
    const __m128i quiet = _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x00400000)), _mm_set1_epi32(0x00400000));
    const __m128 topResult =
        _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(quiet, _mm_set1_epi32(kQuietNaN)),
                                      _mm_andnot_si128(quiet, _mm_set1_epi32(kPositiveInfinity))));
    result = select(_mm_castsi128_ps(special.top), topResult, result);
    result = select(_mm_castsi128_ps(special.negative), constant(kNegativeQuietNaN), result);
    return select(_mm_castsi128_ps(special.zero), constant(std::int32_t(0xFF800000)), result);
}

std::int32_t lnStatusOf(float x) {
    const std::int32_t b = bitsOf(x);
    return b == 0 ? kLnOfZero : b < 0 ? kLnOfNegative : 0;
}

float lnOne(float x) {
    const std::int32_t b = bitsOf(x);
    if (b == 0)
        return -INFINITY;
    if (b < 0)
        return floatOf(kNegativeQuietNaN);
    if (b >= kPositiveInfinity)
        return floatOf((b & 0x00400000) ? kQuietNaN : kPositiveInfinity);
    return float(std::log((long double)x));
}

// Up to four elements of the in-place logarithm, padded with 1.
void lnInPlacePadded(float* data, std::int32_t count, std::int32_t& status) {
    float padded[4] = {1, 1, 1, 1};
    std::memcpy(padded, data, sizeof(float) * count);
    for (std::int32_t k = 0; k < count && status == 0; ++k)
        status = lnStatusOf(padded[k]);
    alignas(16) float result[4];
    _mm_store_ps(result, lnGroup<true>(_mm_loadu_ps(padded)));
    std::memcpy(data, result, sizeof(float) * count);
}

}  // namespace

std::int32_t vectorLn(const float* in, float* out, std::int32_t n) {
    std::int32_t status = 0;
    auto note = [&](float x) {
        const std::int32_t s = lnStatusOf(x);
        if (s != 0)
            status = s;
    };
    std::int32_t i = n;
    for (; i >= 4; i -= 4) {
        _mm_storeu_ps(out + i - 4, lnGroup<false>(_mm_loadu_ps(in + i - 4)));
        for (int k = 1; k <= 4; ++k)
            note(in[i - k]);
    }
    for (; i > 0; --i) {
        note(in[i - 1]);
        out[i - 1] = lnOne(in[i - 1]);
    }
    return status;
}

std::int32_t vectorLnInPlace(float* data, std::int32_t n, void* scratch) {
    std::int32_t status = 0;
    std::int32_t i = 0;
    if (n >= 32) {
        // Singly up to a 16-byte boundary; data that is not 4-byte aligned
        // never reaches one and is done singly to its end.
        for (; i < n && !isAligned16(data + i); ++i)
            lnInPlacePadded(data + i, 1, status);
        // First pass: each element's exponent and s into scratch (per block
        // of eight: eight exponents, then eight values of s); second pass:
        // the polynomial over data.
        const std::int32_t blocks = (n - i) / 8;
        auto* words = static_cast<std::int32_t*>(scratch);
        for (std::int32_t b = 0; b < blocks; ++b) {
            for (int half = 0; half < 2; ++half) {
                const __m128 x = _mm_load_ps(data + i + 8 * b + 4 * half);
                const __m128 safe = select(_mm_castsi128_ps(lnSpecials(_mm_castps_si128(x)).any()), _mm_set1_ps(1.0f), x);
                const LnReduction r = lnReduce<true>(safe);
                _mm_store_si128(reinterpret_cast<__m128i*>(words + 16 * b + 4 * half), r.e);
                _mm_store_ps(reinterpret_cast<float*>(words + 16 * b + 8 + 4 * half), r.s);
            }
        }
        for (std::int32_t b = 0; b < blocks; ++b) {
            for (int half = 0; half < 2; ++half) {
                float* x = data + i + 8 * b + 4 * half;
                for (int k = 0; k < 4 && status == 0; ++k)
                    status = lnStatusOf(x[k]);
                const LnReduction r = {_mm_load_si128(reinterpret_cast<const __m128i*>(words + 16 * b + 4 * half)),
                                       _mm_load_ps(reinterpret_cast<const float*>(words + 16 * b + 8 + 4 * half))};
                __m128 result = lnPolynomial(r);
                const __m128 x4 = _mm_load_ps(x);
                // Special lanes from the full group function, the others from
                // the two passes; a group without special values needs no second look.
                const __m128 special = _mm_castsi128_ps(lnSpecials(_mm_castps_si128(x4)).any());
                if (_mm_movemask_ps(special) != 0)
                    result = select(special, lnGroup<true>(x4), result);
                _mm_store_ps(x, result);
            }
        }
        i += 8 * blocks;
    }
    for (; i < n; i += 4)
        lnInPlacePadded(data + i, n - i < 4 ? n - i : 4, status);
    return status;
}

namespace {

constexpr float kPi = 3.14159274f;
constexpr float kHalfPi = 1.57079637f;
constexpr float kQuarterPi = 0.785398185f;
constexpr float kThreeQuarterPi = 2.3561945f;
constexpr float kLargeRe = 9.99999962e+35f;

// The result for a zero real part or an infinite or NaN operand.
float phaseSpecial(float re, float im) {
    const bool negativeIm = std::signbit(im);
    auto signed_ = [&](float v) { return negativeIm ? -v : v; };
    auto nanOf = [](float v) { return floatOf(bitsOf(v) & 0x7FFFFFFF); };
    if (re == 0) {
        if (im == 0)
            return std::signbit(re) ? signed_(kPi) : 0.0f;
        return std::isnan(im) ? nanOf(im) : signed_(kHalfPi);
    }
    if (std::isnan(re))
        return nanOf(re);
    if (std::isnan(im))
        return nanOf(im);
    if (std::isinf(re)) {
        if (re < 0)
            return signed_(std::isinf(im) ? kThreeQuarterPi : kPi);
        return std::isinf(im) ? signed_(kQuarterPi) : 0.0f;
    }
    return signed_(kHalfPi);  // finite, not zero, and an infinite im
}

__m128 phaseGroup(__m128 re, __m128 im) {
    const __m128 signMask = constant(kSignBit);
    const __m128 magnitude = constant(0x7FFFFFFF);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 a = _mm_and_ps(re, magnitude), b = _mm_and_ps(im, magnitude);
    const __m128 aSafe = select(_mm_cmpeq_ps(a, zero), one, a);
    // The reciprocal estimate fails for subnormal and very large divisors:
    // exact division there.
    const __m128 exact = _mm_or_ps(_mm_cmpge_ps(aSafe, _mm_set1_ps(kLargeRe)), _mm_cmplt_ps(aSafe, _mm_set1_ps(FLT_MIN)));
    const __m128 t = select(exact, _mm_div_ps(b, aSafe), _mm_mul_ps(b, refinedReciprocal(aSafe)));
    const __m128 small = _mm_cmple_ps(t, one);
    const __m128 u = select(small, t, _mm_div_ps(one, t));
    const __m128 z = _mm_mul_ps(u, u);
    __m128 p = _mm_add_ps(_mm_set1_ps(0.280504555f), _mm_mul_ps(z, _mm_set1_ps(0.00856118929f)));
    p = _mm_add_ps(_mm_set1_ps(1.12023401f), _mm_mul_ps(z, p));
    p = _mm_add_ps(one, _mm_mul_ps(z, p));
    __m128 q = _mm_add_ps(_mm_set1_ps(0.565030992f), _mm_mul_ps(z, _mm_set1_ps(0.0490175895f)));
    q = _mm_add_ps(_mm_set1_ps(1.45356715f), _mm_mul_ps(z, q));
    q = _mm_add_ps(one, _mm_mul_ps(z, q));
    __m128 phi = _mm_div_ps(_mm_mul_ps(u, p), q);
    phi = select(small, phi, _mm_sub_ps(_mm_set1_ps(kHalfPi), phi));
    phi = select(_mm_cmplt_ps(re, zero), _mm_sub_ps(_mm_set1_ps(kPi), phi), phi);
    phi = _mm_or_ps(phi, _mm_and_ps(im, signMask));
    // Zeros of re and infinite or NaN operands follow the table.
    const __m128 infinity = _mm_set1_ps(INFINITY);
    const __m128 special = _mm_or_ps(_mm_cmpeq_ps(a, zero),
                                     _mm_or_ps(_mm_cmpnlt_ps(a, infinity), _mm_cmpnlt_ps(b, infinity)));
    return simd::patchLanes(phi, _mm_movemask_ps(special), re, im, phaseSpecial);
}

__m128 phaseOfFour(const float* in) {
    const __m128 v0 = _mm_loadu_ps(in), v1 = _mm_loadu_ps(in + 4);
    return phaseGroup(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
}

}  // namespace

void vectorPhase(const float* in, float* out, std::int32_t n) {
    std::int32_t k = 0;
    for (; n - k >= 4; k += 4)
        _mm_storeu_ps(out + k, phaseOfFour(in + 2 * k));
    if (k < n) {
        // The last values by the same rules, padded with (1, 0).
        float padded[8] = {1, 0, 1, 0, 1, 0, 1, 0}, result[4];
        std::memcpy(padded, in + 2 * k, sizeof(float) * 2 * (n - k));
        _mm_storeu_ps(result, phaseOfFour(padded));
        std::memcpy(out + k, result, sizeof(float) * (n - k));
    }
}

}  // namespace HV::DSP
