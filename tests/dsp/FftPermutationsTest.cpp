#include "dsp/FftPermutations.h"

#include <gtest/gtest.h>

#include <string>

#include "dsp/DspTestSupport.h"

namespace HV::DSP {
namespace {

using test::Complex;
using test::FloatBuffer;

TEST(FftPermutationTablesTest, SmallTables) {
    EXPECT_EQ(buildPairTable(4), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(buildPairTable(8), (std::vector<std::int32_t>{0, 4, 0}));
    // N = 32: middle bits m = 0..7 over 3 bits; pairs (1,4), (3,6); fixed 0, 2, 5, 7.
    EXPECT_EQ(buildPairTable(32), (std::vector<std::int32_t>{4, 16, 12, 24, 0, 8, 20, 28, 0}));
    EXPECT_EQ(buildBlockTable(16), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(buildBlockTable(64), (std::vector<std::int32_t>{0, 16, 8, 24}));
}

enum class Routine { kPairs, kPairsInPlace, kBlocks, kBlocksInPlace };

// Every routine, every size, in place and out of place, with the data at a
// 16-byte boundary and 8 bytes past one, against rev(j) by its definition.
TEST(FftPermutationTest, EveryRoutineAndSizeGivesBitReversedOrder) {
    for (Routine routine :
         {Routine::kPairs, Routine::kPairsInPlace, Routine::kBlocks, Routine::kBlocksInPlace}) {
        const bool blocks = routine == Routine::kBlocks || routine == Routine::kBlocksInPlace;
        const bool inPlace = routine == Routine::kPairsInPlace || routine == Routine::kBlocksInPlace;
        for (int n = blocks ? 8 : 1; n <= (1 << 14); n *= 2) {
            for (int offset : {0, 2}) {
                SCOPED_TRACE("routine " + std::to_string(int(routine)) + " n " + std::to_string(n) +
                             " offset " + std::to_string(offset));
                const auto values = test::randomFloats(2 * n, n + offset);
                FloatBuffer in(2 * n, offset), out(2 * n, offset);
                in.fill(values);
                const auto table = blocks ? (n >= 16 ? buildBlockTable(n) : std::vector<std::int32_t>{})
                                          : (n >= 4 ? buildPairTable(n) : std::vector<std::int32_t>{});
                switch (routine) {
                case Routine::kPairs: bitReversePairs(in.data(), out.data(), n, table.data()); break;
                case Routine::kPairsInPlace: bitReversePairsInPlace(in.data(), n, table.data()); break;
                case Routine::kBlocks: bitReverseBlocks(in.data(), out.data(), n, table.data()); break;
                case Routine::kBlocksInPlace: bitReverseBlocksInPlace(in.data(), n, table.data()); break;
                }
                const auto got = inPlace ? in.values() : out.values();
                if (!inPlace) {
                    EXPECT_EQ(in.values(), values);
                }
                int wrong = 0;
                for (int j = 0; j < n; ++j) {
                    const std::uint32_t r = test::bitReverse(j, n);
                    wrong += got[2 * r] != values[2 * j] || got[2 * r + 1] != values[2 * j + 1];
                }
                EXPECT_EQ(wrong, 0);
                EXPECT_TRUE(in.canariesIntact());
                EXPECT_TRUE(out.canariesIntact());
            }
        }
    }
}

// No values (N of 0 or below): the pair routines leave their arrays and the
// canaries around them as they were. The input sits in the middle of other
// values, so that a move from before it would carry no canary along.
TEST(FftPermutationTest, NoValuesTouchNothing) {
    const auto around = test::randomFloats(32, 3), before = test::randomFloats(16, 4);
    for (int n : {0, -1, -4}) {
        SCOPED_TRACE("n " + std::to_string(n));
        FloatBuffer source(32), out(16);
        source.fill(around);
        out.fill(before);
        bitReversePairs(source.data() + 16, out.data(), n, nullptr);
        bitReversePairsInPlace(source.data() + 16, n, nullptr);
        EXPECT_EQ(source.values(), around);
        EXPECT_EQ(out.values(), before);
        EXPECT_TRUE(source.canariesIntact());
        EXPECT_TRUE(out.canariesIntact());
    }
}

// A real signal of N = 2M points with z, Z and X as the split steps define them.
struct RealSignal {
    std::vector<Complex> z, Z, X;
    RealSignal(int m, std::uint32_t seed, int sign = -1) {
        const auto x = test::randomFloats(2 * std::size_t(m), seed);
        z = test::toComplex(x);
        Z = test::referenceFft(z, sign);
        X = test::referenceFft(std::vector<Complex>(x.begin(), x.end()), sign);
        X.resize(m);
    }
};

std::vector<float> interleave(const std::vector<Complex>& c) {
    std::vector<float> out;
    for (const auto& v : c) {
        out.push_back(float(v.real()));
        out.push_back(float(v.imag()));
    }
    return out;
}

// Largest distance between got[k] and want[k] over k = 1 to M - 1, relative
// to the largest |want|.
double maxError(const std::vector<float>& got, const std::vector<Complex>& want) {
    double err = 0, scale = 0;
    for (std::size_t k = 1; k < want.size(); ++k) {
        err = std::max(err, std::abs(Complex(got[2 * k], got[2 * k + 1]) - want[k]));
        scale = std::max(scale, std::abs(want[k]));
    }
    return err / scale;
}

std::vector<Complex> times(double f, std::vector<Complex> v) {
    for (auto& c : v)
        c *= f;
    return v;
}

// Every split step in both directions against the double-precision spectra.
TEST(RealFftSplitTest, StepsConvertBetweenTheComplexAndTheRealSpectrum) {
    const double tolerance = 2e-6;
    for (int m = 2; m <= 2048; m *= 2) {
        SCOPED_TRACE("M = " + std::to_string(m));
        const RealSignal s(m, 5000 + m);
        // M-k index reversal of conj(Z) for the inverse realFftSplit.
        std::vector<Complex> reversedConj(m);
        for (int k = 1; k < m; ++k)
            reversedConj[k] = std::conj(s.Z[m - k]);

        auto data = interleave(s.Z);
        const auto tableB = buildSplitTable(SplitTable::kB, m);
        realFftSplit(data.data(), m, kSplitForward, tableB.data());
        EXPECT_LT(maxError(data, s.X), tolerance);

        data = interleave(s.X);
        realFftSplit(data.data(), m, 0, tableB.data());
        EXPECT_LT(maxError(data, reversedConj), tolerance);

        const auto tableC = buildSplitTable(SplitTable::kC, m);
        std::vector<float> out(2 * m, 0.0f);
        realFftSplitCopy(interleave(s.X).data(), out.data(), m, 0, tableC.data());
        EXPECT_LT(maxError(out, times(2, s.Z)), tolerance);

        const RealSignal plus(m, 7000 + m, +1);
        std::fill(out.begin(), out.end(), 0.0f);
        realFftSplitCopy(interleave(plus.X).data(), out.data(), m, kSplitForward, tableC.data());
        EXPECT_LT(maxError(out, times(2, plus.Z)), tolerance);

        if (m % 8 != 0)
            continue;
        data = interleave(s.Z);
        const auto forwardA = buildSplitTable(SplitTable::kForwardA, m);
        realFftSplitForward(data.data(), m, 0, forwardA.data());
        EXPECT_LT(maxError(data, s.X), tolerance);
        EXPECT_EQ(data[0], float(s.Z[0].real()));  // Z0 stays for the caller

        const auto inverseA = buildSplitTable(SplitTable::kInverseA, m);
        std::vector<float> viaA(2 * m, -123.0f);
        realFftSplitInverse(interleave(s.X).data(), viaA.data(), m, 0, inverseA.data());
        EXPECT_LT(maxError(viaA, times(2, s.Z)), tolerance);
        EXPECT_EQ(viaA[0], -123.0f);  // out[0] is not written
    }
}

TEST(RealFftSplitTest, CopyOfTwoPointsWritesOnlyTheMiddle) {
    const float in[4] = {9, 9, 3, -4};
    float out[4] = {-1, -1, -1, -1};
    const auto table = buildSplitTable(SplitTable::kC, 2);
    realFftSplitCopy(in, out, 2, 0, table.data());
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-1, -1, 6, 8}));
}

}  // namespace
}  // namespace HV::DSP
