// Element-wise and reducing kernels over arrays of single-precision floats
// (and complex values stored as interleaved pairs).
//
// n counts elements (complex values for the complex kernels) and n <= 0 means
// no element. Arrays must be 4-byte aligned, as float arrays are; 16-byte
// alignment is never required: each kernel takes the elements before the
// first 16-byte boundary of its controlling array one at a time, the bulk in
// vectors and the rest one at a time again, with the same result whatever
// the alignment.
#pragma once

#include <cstdint>

namespace HV::DSP {

// data[i] *= factor, from the end of the array toward its start.
void vectorScale(float factor, float* data, std::int32_t n);
// out[i] = in[i] where level <= in[i], else value (a NaN becomes value).
void vectorThresholdLess(const float* in, float* out, std::int32_t n, float level, float value);
// out[i] = value where level < in[i], else in[i] (a NaN stays).
void vectorThresholdGreater(const float* in, float* out, std::int32_t n, float level, float value);
// The same on IEEE bit patterns as integers: with level's pattern >= 0 read
// signed, an element is replaced when its signed pattern is below level's;
// with level negative, when its unsigned pattern is above level's. For
// numbers this is in[i] < level, and -0 counts as below a level of +0.
void vectorThresholdLessBits(const std::uint32_t* in, std::uint32_t* out, std::int32_t n,
                             std::uint32_t level, std::uint32_t value);
// The mirror: replaced when the signed pattern is above level's (level >= 0)
// or the unsigned pattern below it (level negative).
void vectorThresholdGreaterBits(const std::uint32_t* in, std::uint32_t* out, std::int32_t n,
                                std::uint32_t level, std::uint32_t value);
// out[i] = in[i] with the sign bit cleared.
void vectorAbs(const float* in, float* out, std::int32_t n);
// *out = the largest element by the rule max(a, b) = a > b ? a : b; with
// n <= 0 nothing is read and *out is left as it was.
void vectorMax(const float* data, std::int32_t n, float* out);
// The same for n a multiple of 8 (at least 8) and 16-byte-aligned data.
void vectorMaxAligned8(const float* data, std::int32_t n, float* out);
// inout[i] = in[i] > inout[i] ? in[i] : inout[i].
void vectorMaxInto(const float* in, float* inout, std::int32_t n);
// The sum, in extended precision: blocks of 32768 elements summed in single
// precision with a fixed order, the block sums added in extended precision.
long double vectorSum(const float* data, std::int32_t n);
// The sum over eight extended-precision partial sums.
long double vectorSumX87(const float* data, std::int32_t n);
// *out = the sample standard deviation sqrt((n·s2 - s1²) / (n·(n - 1))), 0
// when that variance has its sign bit set and for n <= 1. The sums are taken
// over blocks of 1024 elements in single precision, added in extended
// precision; n <= 8 is summed in extended precision throughout.
void vectorStdDev(const float* data, std::int32_t n, float* out);
// The same with every sum in extended precision.
void vectorStdDevX87(const float* data, std::int32_t n, float* out);
// *out = sum of a[i]·b[i], in single precision over four accumulators.
void vectorDot(const float* a, const float* b, std::int32_t n, float* out);
// b[k] = a[k]·b[k] for n complex values.
void vectorComplexMultiply(const float* a, float* b, std::int32_t n);
// The same with the add-subtract instruction of SSE3 (callers check the processor).
void vectorComplexMultiplySse3(const float* a, float* b, std::int32_t n);
// out[k] = |in[k]| for n complex values, by an approximate reciprocal square
// root refined once (within 4 units in the last place); where the sum of
// squares is subnormal or infinite, or 0 for a value that is not 0, the
// exact hypotenuse instead.
void vectorMagnitude(const float* in, float* out, std::int32_t n);
// out[i] = num[i] / den[i] by an approximate reciprocal refined to second
// order (within 3 units in the last place). A group of four with a zero,
// subnormal, huge (|den| >= 2^126) or infinite denominator, or a result that
// is not finite (an overflow, an infinite numerator), is divided element by
// element exactly; x / ±0 gives
// +∞ for x > 0, -∞ for x < 0 and NaN for 0 or NaN. Returns 1 when any
// denominator is zero (+0 or -0), else 0.
std::int32_t vectorDivide(const float* den, const float* num, float* out, std::int32_t n);
// Index of the first of the n words equal to value, -1 when none is; reads
// nothing outside data[0, n).
std::int32_t vectorFindInt(const std::int32_t* data, std::int32_t n, std::int32_t value);
// The same with the value read through a pointer.
std::int32_t vectorFindInt2(const std::int32_t* data, std::int32_t n, const std::int32_t* value);

}  // namespace HV::DSP
