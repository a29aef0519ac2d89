// Bit-reversal permutations of complex arrays and the split steps between an
// M-point complex FFT and a real FFT of N = 2M points.
//
// A complex value is two floats (real, imaginary); an array of N complex
// values is 2N floats. Out-of-place forms need arrays that do not overlap.
//
// Split steps: for a real signal x of N = 2M points, z(n) = x(2n) + i·x(2n+1),
// Z = the M-point DFT of z and X = the N-point DFT of x (exponent -2πi·kn/len
// unless said otherwise). X0 = Re Z0 + Im Z0 and XM = Re Z0 - Im Z0 are the
// caller's.
#pragma once

#include <cstdint>
#include <vector>

namespace HV::DSP {

// Pair table for N >= 4: pairs (4m, 4·rev'(m)) with m < rev'(m), rev'
// reversing the log2(N) - 2 middle bits of an index; a 0 that ends the pairs
// and stands for the fixed point m = 0; the offsets 4m of the other fixed
// points; a closing 0.
std::vector<std::int32_t> buildPairTable(int n);
// Block table for N >= 16: N/16 words, word k = 8·rev''(k), rev'' reversing
// log2(N) - 4 bits.
std::vector<std::int32_t> buildBlockTable(int n);

// out = in in bit-reversed order; N >= 8 uses the pair table, N < 8 fixed rules,
// N <= 0 touches nothing.
void bitReversePairs(const float* in, float* out, int n, const std::int32_t* pairTable);
// The same in place; N < 4 leaves data unchanged.
void bitReversePairsInPlace(float* data, int n, const std::int32_t* pairTable);
// out = in in bit-reversed order, moving 4 x 4 tiles; N = 8 or N >= 16.
void bitReverseBlocks(const float* in, float* out, int n, const std::int32_t* blockTable);
void bitReverseBlocksInPlace(float* data, int n, const std::int32_t* blockTable);

// The split tables: per group of four k (k = 4g + 1 to 4g + 4) two vectors
// of four floats, with θk = πk/M. Table A holds its k in the order 4g + 2,
// 4g + 1, 4g + 4, 4g + 3; tables B and C in natural order, except for M = 4,
// whose pair for k = 1 sits at floats 2 and 3.
enum class SplitTable {
    kForwardA,  // cos θk / 2, (1 - sin θk) / 2
    kInverseA,  // cos θk, -sin θk
    kB,         // cos θk / 2, (1 - sin θk) / 2
    kC,         // cos θk, -sin θk
};
// The table for M complex points (M a power of two >= 2).
std::vector<float> buildSplitTable(SplitTable kind, int m);

// In place, Z -> X for k = 1 to M - 1 (M a multiple of 8); Z0 is left.
void realFftSplitForward(float* data, int m, std::int32_t unused, const float* forwardTableA);
// out[k] = 2·Zk for k = 1 to M - 1 from the real spectrum in (M a multiple
// of 8); out[0] is not written.
void realFftSplitInverse(const float* in, float* out, int m, std::int32_t unused,
                         const float* inverseTableA);

constexpr std::int32_t kSplitForward = 1;
// In place, M >= 2. kSplitForward: as realFftSplitForward; any other
// direction: X -> conj(Z[M - k]) at index k for k = 1 to M - 1.
void realFftSplit(float* data, int m, std::int32_t direction, const float* tableB);
// out[k] = 2·Zk for k = 1 to M - 1 from the spectrum in (M = 2, 4 or a
// multiple of 8); kSplitForward for transforms with the exponent +2πi, any
// other direction for -2πi. in[0] is not read, out[0] not written.
void realFftSplitCopy(const float* in, float* out, int m, std::int32_t direction,
                      const float* tableC);

}  // namespace HV::DSP
