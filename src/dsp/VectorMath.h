// Exponential, natural logarithm and phase over float arrays, four elements
// at a time with short rational or polynomial approximations, and the
// elements left after the last group of four by exact extended-precision
// code. The bulk results are within a few units in the last place.
//
// n counts elements (complex values for the phase); n <= 0 means none.
// Arrays must be 4-byte aligned; 16-byte alignment is not needed.
#pragma once

#include <cstdint>

namespace HV::DSP {

// out[i] = e^in[i]. From 87.0999985 up (and +∞, a signalling NaN) the result
// is +∞; a quiet NaN of either sign gives 0x7FC00000; from -87.3365021 down
// +0. The last n mod 4 elements are computed in extended precision from
// their bit patterns: there a negative quiet NaN gives 0xFFC00000. The
// kernel's own invalid-operation and underflow flags of the SSE status
// register are cleared at the end; those the caller had raised stay raised.
void vectorExp(const float* in, float* out, std::int32_t n);
// The same, but in a group of four an element overflows only when its bit
// pattern read signed lies above that of 87.0999985 (so 87.0999985 itself
// gives 6.71504e37), and a negative NaN keeps its sign. The last n mod 4
// elements follow vectorExp's rules for them: 87.0999985 gives +∞, a
// negative signalling NaN +0.
void vectorExp2(const float* in, float* out, std::int32_t n);

// Status of the logarithms: 0 when no element is zero or negative, else that
// of the lowest-index such element.
constexpr std::int32_t kLnOfZero = 2;
constexpr std::int32_t kLnOfNegative = 4;

// out[i] = ln in[i], from the end of the array toward its start. +0 gives -∞
// (kLnOfZero); a set sign bit (negatives, -0, negative NaNs) gives
// 0xFFC00000 (kLnOfNegative); +∞ and signalling NaNs give +∞, quiet NaNs
// 0x7FC00000. Subnormal inputs are normalised first.
std::int32_t vectorLn(const float* in, float* out, std::int32_t n);
// The same in place with an exact division in the reduction; scratch is a
// 16-byte-aligned buffer of 8·n bytes.
std::int32_t vectorLnInPlace(float* data, std::int32_t n, void* scratch);

// out[k] = atan2(Im in[k], Re in[k]) in [-π, π], by a rational
// approximation of the arc tangent. Zeros, infinities and NaNs follow one
// table, which departs from IEEE atan2 in two places: (+0, -0) gives +0 and
// (+∞, negative) gives +0. A NaN result is the NaN operand with its sign
// bit cleared.
void vectorPhase(const float* in, float* out, std::int32_t n);

}  // namespace HV::DSP
