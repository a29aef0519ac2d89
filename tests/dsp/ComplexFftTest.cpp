/*
 * Checks the three generations of complex FFT engines against a double-precision reference FFT,
 * and also checks the table builders and the building blocks the engines use (radix passes,
 * transposes, row moves). The kEngines table pairs each generation with its in-place and copying
 * forward and inverse functions. The main test feeds in-place calls bit-reversed input and copy
 * calls natural-order input plus an index table, then compares each result by relative RMS under a
 * tolerance that grows with log2 n. Canary-guarded FloatBuffers around the data, out and work
 * arrays catch any write outside their ranges. Small helpers turn bit-reversed or blocked layouts
 * back into interleaved natural order before comparing.
 */
#include "dsp/ComplexFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dsp/DspTestSupport.h"
#include "dsp/FftPermutations.h"

namespace HV::DSP {
namespace {

using test::Complex;
using test::FloatBuffer;

using InPlaceEngine = void (*)(float*, int, const float*, float*, std::int32_t);
using CopyEngine = void (*)(const float*, float*, int, const float*, const std::int32_t*, float*);

// One generation's four entry points. The in-place engines take data, n, twiddles, work and a
// format flag. The copy engines take in, out, n, twiddles, the index table and work.
struct Engines {
    FftGeneration generation;
    InPlaceEngine forward, inverse;
    CopyEngine forwardCopy, inverseCopy;
};

// The tests walk this list and skip any size that fftSizeSupported rejects for a generation and
// placement.
const Engines kEngines[] = {
    {FftGeneration::kFirst, complexFftForward, complexFftInverse, complexFftForwardCopy,
     complexFftInverseCopy},
    {FftGeneration::kSecond, complexFftForward2, complexFftInverse2, complexFftForwardCopy2,
     complexFftInverseCopy2},
    {FftGeneration::kThird, complexFftForward3, complexFftInverse3, complexFftForwardCopy3,
     complexFftInverseCopy3},
};

// 65536 complex points, so 131072 floats per buffer at the largest size.
constexpr int kLargest = 1 << 16;

// The bound grows with the number of passes: n = 8 gives 1.5e-6 and n = 65536 gives 8e-6.
double tolerance(int n) {
    return 5e-7 * std::log2(double(n));
}

// Moves complex value j to slot rev(j), where x holds n interleaved pairs. For n = 8, value 1 goes
// to slot 4 and value 6 to slot 3. Bit reversal is its own inverse, so the same routine also
// undoes the order.
std::vector<float> bitReversed(const std::vector<float>& x, int n) {
    std::vector<float> out(x.size());
    for (int j = 0; j < n; ++j) {
        const auto r = test::bitReverse(j, n);
        out[2 * r] = x[2 * j];
        out[2 * r + 1] = x[2 * j + 1];
    }
    return out;
}

// Blocked split (four real parts, four imaginary parts) back to interleaved.
std::vector<float> unblocked(const std::vector<float>& blocked) {
    // Takes groups of 8 floats, for example [r0 r1 r2 r3 i0 i1 i2 i3], and turns each into [r0 i0
    // r1 i1 r2 i2 r3 i3]. Any trailing floats short of a full group stay zero.
    std::vector<float> out(blocked.size());
    for (std::size_t b = 0; b < blocked.size() / 8; ++b) {
        for (int lane = 0; lane < 4; ++lane) {
            out[8 * b + 2 * lane] = blocked[8 * b + lane];
            out[8 * b + 2 * lane + 1] = blocked[8 * b + 4 + lane];
        }
    }
    return out;
}

// Pins the exact tables for two sizes; each has n/4 + 1 entries (3 for n = 8, 5 for n = 16).
TEST(ComplexFftTablesTest, IndexTables) {
    EXPECT_EQ(buildIndexTable(8), (std::vector<std::int32_t>{0, 2, 0}));
    EXPECT_EQ(buildIndexTable(16), (std::vector<std::int32_t>{0, 4, 2, 6, 0}));
}

// A unit impulse at index 0 transforms to all ones. Index 0 is its own bit reversal, so this input
// needs no reordering before the in-place call.
TEST(ComplexFftTest, ImpulseGivesOnes) {
    FloatBuffer data(16);
    data.fill({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const auto twiddles = buildTwiddleTable(FftGeneration::kFirst, 8);
    FloatBuffer work(16);
    complexFftForward(data.data(), 8, twiddles.data(), work.data(), kInterleaved);
    for (int k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(data[2 * k], 1.0f);
        EXPECT_FLOAT_EQ(data[2 * k + 1], 0.0f);
    }
}

// Every engine, every size in its range, both directions, against the
// reference FFT: in place with the data aligned, 4 and 8 bytes past a
// boundary (the work buffer's path) and both flags; out of place into an
// aligned out, an unaligned out and out == in. Canaries guard out and work.
TEST(ComplexFftTest, EveryEngineAndSizeMatchesTheReference) {
    for (const auto& e : kEngines) {
        for (FftPlacement placement : {FftPlacement::kInPlace, FftPlacement::kOutOfPlace}) {
            for (int n = 8; n <= kLargest; n *= 2) {
                // Unsupported sizes are skipped rather than failed, so each generation is tested
                // only over its own range.
                if (!fftSizeSupported(e.generation, placement, n))
                    continue;
                const auto twiddles = buildTwiddleTable(e.generation, n);
                const auto index = buildIndexTable(n);
                // The seed depends on both n and generation, so every engine and size sees
                // different data, yet each run repeats the same values.
                const auto x = test::randomFloats(2 * n, n + int(e.generation));
                for (int sign : {-1, 1}) {
                    // Sign -1 is compared with the forward engine and +1 with the inverse. The
                    // reference does not scale, so the inverse engines are expected to be
                    // unnormalised too.
                    const auto want = test::referenceFft(test::toComplex(x), sign);
                    for (int variant = 0; variant < 3; ++variant) {
                        SCOPED_TRACE("generation " + std::to_string(int(e.generation)) + " n " +
                                     std::to_string(n) + " sign " + std::to_string(sign) +
                                     (placement == FftPlacement::kInPlace ? " in place" : " copy") +
                                     " variant " + std::to_string(variant));
                        FloatBuffer work(2 * n);
                        std::vector<float> got;
                        if (placement == FftPlacement::kInPlace) {
                            // Variant 0, 1 or 2 places the data 0, 4 or 8 bytes past a 64-byte
                            // boundary.
                            FloatBuffer data(2 * n, std::size_t(variant));
                            data.fill(bitReversed(x, n));
                            // Only variant 1 passes flag 0, and its output is then read as
                            // four-real, four-imaginary blocks.
                            const std::int32_t flag = variant == 1 ? 0 : kInterleaved;
                            (sign < 0 ? e.forward : e.inverse)(data.data(), n, twiddles.data(),
                                                               work.data(), flag);
                            got = flag == kInterleaved ? data.values() : unblocked(data.values());
                            EXPECT_TRUE(data.canariesIntact());
                        } else {
                            // Variant 1 shifts the separate out buffer by one float. Variant 2
                            // ignores it and writes back over in.
                            FloatBuffer in(2 * n), separate(2 * n, variant == 1 ? 1 : 0);
                            in.fill(x);
                            float* out = variant == 2 ? in.data() : separate.data();
                            (sign < 0 ? e.forwardCopy : e.inverseCopy)(
                                in.data(), out, n, twiddles.data(), index.data(), work.data());
                            got = variant == 2 ? in.values() : separate.values();
                            // When out is a different buffer, the copy engines must leave their
                            // input exactly as given.
                            if (variant != 2) {
                                EXPECT_EQ(in.values(), x);
                            }
                            EXPECT_TRUE(in.canariesIntact());
                            EXPECT_TRUE(separate.canariesIntact());
                        }
                        EXPECT_TRUE(work.canariesIntact());
                        EXPECT_LT(test::relativeRms(test::toComplex(got), want), tolerance(n));
                    }
                }
            }
        }
    }
}

// Forward, bit reversal, inverse: n times the input.
TEST(ComplexFftTest, ForwardThenInverseGivesNTimesTheInput) {
    for (const auto& e : kEngines) {
        for (int n = 16; n <= 4096; n *= 2) {
            if (!fftSizeSupported(e.generation, FftPlacement::kInPlace, n))
                continue;
            SCOPED_TRACE(std::to_string(int(e.generation)) + " " + std::to_string(n));
            const auto twiddles = buildTwiddleTable(e.generation, n);
            const auto pairs = buildPairTable(n);
            const auto x = test::randomFloats(2 * n, 3 * n);
            FloatBuffer data(2 * n), work(2 * n);
            data.fill(bitReversed(x, n));
            e.forward(data.data(), n, twiddles.data(), work.data(), kInterleaved);
            // The forward output is in natural order, but the in-place inverse expects
            // bit-reversed input. The pair permutation restores that order, and the unscaled
            // inverse then returns n·x.
            bitReversePairsInPlace(data.data(), n, pairs.data());
            e.inverse(data.data(), n, twiddles.data(), work.data(), kInterleaved);
            std::vector<Complex> want = test::toComplex(x);
            for (auto& v : want)
                v *= n;
            EXPECT_LT(test::relativeRms(test::toComplex(data.values()), want), tolerance(n));
        }
    }
}

// The halves a0..a7, b0..b7 with unit factors.
TEST(FftBuildingBlockTest, FinalRadix2PassWithUnitFactors) {
    // 32 floats hold 16 complex values, which form four blocks of four.
    FloatBuffer data(32);
    const auto values = test::randomFloats(32, 11);
    std::vector<float> blocked(32);
    // Rearranges the interleaved values into the blocked layout, so that got can be read back in
    // interleaved form below.
    for (int b = 0; b < 4; ++b) {
        for (int lane = 0; lane < 4; ++lane) {
            blocked[8 * b + lane] = values[8 * b + 2 * lane];
            blocked[8 * b + 4 + lane] = values[8 * b + 2 * lane + 1];
        }
    }
    data.fill(blocked);
    // Only the first four factors are set to 1. The expected results show the pass deriving the
    // factors for j = 4..7 from these as -i times them.
    AlignedFloats ones(8);
    for (int i = 0; i < 4; ++i)
        ones[i] = 1.0f;
    finalRadix2Pass(data.data(), 16, ones.data(), kInterleaved);
    const auto v = test::toComplex(values);
    const auto got = test::toComplex(data.values());
    const Complex i(0, 1);
    for (int j = 0; j < 8; ++j) {
        // For j = 0..3 the factor is 1, and for j = 4..7 it is -i. Each output pair is then v[j] ±
        // t·v[j+8].
        const Complex t = j < 4 ? 1.0 : -i;
        EXPECT_LT(std::abs(got[j] - (v[j] + t * v[j + 8])), 1e-6) << j;
        EXPECT_LT(std::abs(got[j + 8] - (v[j] - t * v[j + 8])), 1e-6) << j;
    }
}

// Complex j goes to block j/4, lane j%4. For example, j = 5 puts its real part at float 9 and its
// imaginary part at float 13.
std::vector<float> blockedOf(const std::vector<Complex>& v) {
    std::vector<float> out(2 * v.size());
    for (std::size_t j = 0; j < v.size(); ++j) {
        out[8 * (j / 4) + j % 4] = float(v[j].real());
        out[8 * (j / 4) + 4 + j % 4] = float(v[j].imag());
    }
    return out;
}

// Takes count values starting at begin, step apart. For example, slice(x, 1, 4, 4) gives x1, x5,
// x9, x13.
std::vector<Complex> slice(const std::vector<Complex>& v, int begin, int count, int step = 1) {
    std::vector<Complex> out;
    for (int k = 0; k < count; ++k)
        out.push_back(v[begin + k * step]);
    return out;
}

// The passes combine sub-transforms into the whole transform: quarters of
// the inputs 4m, 4m+2, 4m+1, 4m+3 by radix 4, halves of the even and odd
// inputs by radix 2, in two groups at once, forward and inverse.
TEST(FftBuildingBlockTest, PassesCombineSubTransforms) {
    for (int length : {16, 64, 256}) {
        for (int sign : {-1, 1}) {
            SCOPED_TRACE(std::to_string(length) + " " + std::to_string(sign));
            // Two independent groups are placed back to back, so each pass must step from one
            // group to the next. want holds both full transforms in the same order.
            const int groups = 2;
            std::vector<float> src4, src2;
            std::vector<Complex> want;
            for (int g = 0; g < groups; ++g) {
                const auto x = test::toComplex(test::randomFloats(2 * length, length + g));
                // Per group, src4 holds the length/4-point transforms of the inputs 4m, 4m+2, 4m+1
                // and 4m+3 in that order, one after another.
                for (int q : {0, 2, 1, 3}) {
                    const auto part = blockedOf(test::referenceFft(slice(x, q, length / 4, 4), sign));
                    src4.insert(src4.end(), part.begin(), part.end());
                }
                // Per group, src2 holds the length/2-point transforms of the even inputs, then of
                // the odd inputs.
                for (int h : {0, 1}) {
                    const auto part = blockedOf(test::referenceFft(slice(x, h, length / 2, 2), sign));
                    src2.insert(src2.end(), part.begin(), part.end());
                }
                const auto full = test::referenceFft(x, sign);
                want.insert(want.end(), full.begin(), full.end());
            }
            // Each pass writes into a buffer of its own, so neither finds the
            // other's answer already there.
            FloatBuffer in4(src4.size()), in2(src2.size()), out4(src4.size()), out2(src2.size());
            in4.fill(src4);
            in2.fill(src2);
            const auto r4 = buildRadix4Records(length);
            (sign < 0 ? radix4Pass : radix4PassInverse)(in4.data(), out4.data(), length / 4, groups,
                                                        r4.data());
            EXPECT_LT(test::relativeRms(test::toComplex(unblocked(out4.values())), want), 1e-6);
            const auto r2 = buildRadix2Records(length, length / 2);
            (sign < 0 ? radix2Pass : radix2PassInverse)(in2.data(), out2.data(), length / 2, groups,
                                                        r2.data());
            EXPECT_LT(test::relativeRms(test::toComplex(unblocked(out2.values())), want), 1e-6);
            // The closing pass in place over the first group, its second
            // quarter of factors made from the first.
            const auto quarter = buildRadix2Records(length, length / 4);
            (sign < 0 ? finalRadix2Pass : finalRadix2PassInverse)(in2.data(), length, quarter.data(),
                                                                  kInterleaved);
            // The closing pass covered only the first group, so only the first length values of
            // want are compared.
            EXPECT_LT(test::relativeRms(test::toComplex(in2.data(), length), slice(want, 0, length)),
                      1e-6);
            EXPECT_TRUE(out4.canariesIntact() && out2.canariesIntact() && in2.canariesIntact());
        }
    }
}

// The moving blocks against their definitions.
TEST(FftBuildingBlockTest, RowAndColumnMoves) {
    const int count = 8, stride = 12, rows = 4, len = 8;
    // 256 random floats: more than count rows of stride complex values, with slack past the last
    // row.
    const auto values = test::randomFloats(2 * stride * count + 64, 77);
    FloatBuffer src(values.size()), dst(2 * rows * stride * count);
    src.fill(values);
    const auto v = test::toComplex(values);

    // twiddleTransposeColumns: element r of the block at src + k·stride.
    const auto records = buildRadix2Records(64, 4 * count);
    // kTwiddleForward uses the stored factor as it is; 0 uses its conjugate.
    for (std::int32_t direction : {kTwiddleForward, 0}) {
        twiddleTransposeColumns(src.data(), dst.data(), records.data(), direction, stride, count);
        for (int k = 0; k < count; ++k) {
            for (int r = 0; r < 4; ++r) {
                const float* block = values.data() + 2 * k * stride;
                Complex w(records[8 * k + r], records[8 * k + 4 + r]);
                if (direction != kTwiddleForward)
                    w = std::conj(w);
                const Complex want = w * Complex(block[r], block[4 + r]);
                // Element r of block k lands transposed, as interleaved complex r·count + k in
                // dst.
                EXPECT_LT(std::abs(Complex(dst[2 * (r * count + k)], dst[2 * (r * count + k) + 1]) - want),
                          1e-6);
            }
        }
    }
    // transposeRowsToColumns in both formats.
    for (std::int32_t format : {kInterleaved, 0}) {
        // Here dst is the destination and src the source. Complex c of row r in src, that is
        // v[r·count + c], must become element r of the column that starts 2·c·stride floats into
        // dst.
        transposeRowsToColumns(dst.data(), src.data(), stride, count, format);
        for (int c = 0; c < count; ++c) {
            for (int r = 0; r < 4; ++r) {
                const float* column = dst.data() + 2 * c * stride;
                const Complex got = format == kInterleaved ? Complex(column[2 * r], column[2 * r + 1])
                                                           : Complex(column[r], column[4 + r]);
                EXPECT_EQ(got, v[r * count + c]);
            }
        }
    }
    // gatherRows then scatterRows (interleaving) puts the rows back, interleaved.
    FloatBuffer packed(2 * rows * len), back(2 * rows * stride);
    // Packed row r must hold complex values r·stride to r·stride + len - 1 of src, back to back
    // and interleaved.
    gatherRows(src.data(), packed.data(), stride, rows, len);
    for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < len; ++j)
            EXPECT_EQ(test::toComplex(packed.data(), rows * len)[r * len + j], v[r * stride + j]);
    }
    // scatterRows reads each packed row as blocked groups of four and writes it interleaved, so
    // the expected row is the unblocked packed row, not the original values.
    scatterRows(back.data(), packed.data(), stride, rows, len, kInterleaved);
    for (int r = 0; r < rows; ++r) {
        const auto row = unblocked(std::vector<float>(packed.data() + 2 * r * len, packed.data() + 2 * (r + 1) * len));
        EXPECT_EQ(std::vector<float>(back.data() + 2 * r * stride, back.data() + 2 * r * stride + 2 * len), row);
    }
    EXPECT_TRUE(dst.canariesIntact() && packed.canariesIntact() && back.canariesIntact());
}

}  // namespace
}  // namespace HV::DSP
