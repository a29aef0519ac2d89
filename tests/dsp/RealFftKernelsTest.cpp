/*
 * Tests the table-driven real FFT kernels: nextPowerOfTwo over the whole int32 range, each
 * kernel's output for known inputs and against a direct DFT of random input, the scaled variants,
 * forward then inverse round trips and in-place use, and the layout of DspKernelTable. Kernels are
 * fetched with dspKernel(group, entry) or dspScaledKernel(group, 4 + entry), where entry is the
 * size index from entryOf. Even groups are run as forward transforms and odd groups as inverse
 * ones. Spectra use a packed layout: X0, X(N/2), then the real and imaginary parts of bins 1 to
 * N/2 - 1.
 */
#include "dsp/RealFftKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dsp/DspTestSupport.h"

namespace HV::DSP {
namespace {

using test::Complex;

// Inputs below 1 give 1. Inputs above 2^30 give 0, because no larger int32 power of two exists.
TEST(NextPowerOfTwoTest, SmallestPowerNotBelow) {
    const struct {
        std::int32_t n, want;
    } cases[] = {
        {std::numeric_limits<std::int32_t>::min(), 1}, {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4},
        {5, 8}, {8, 8}, {1000, 1024}, {(1 << 29) + 1, 1 << 30}, {1 << 30, 1 << 30},
        {(1 << 30) + 1, 0}, {std::numeric_limits<std::int32_t>::max(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextPowerOfTwo(c.n), c.want) << "n = " << c.n;
}

int entryOf(int size) {
    // Sizes 1, 2 and 4 map to entries 0, 1 and 2; any other size, which is 8 in these tests, maps
    // to entry 3.
    return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
}

TEST(RealFftKernelTest, KnownSpectra) {
    const struct {
        int size;
        bool inverse;
        std::vector<float> in, want;
    } cases[] = {
        {8, false, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0, 1, 0}},
        {8, false, {1, 1, 1, 1, 1, 1, 1, 1}, {8, 0, 0, 0, 0, 0, 0, 0}},
        {8, false, {1, -1, 1, -1, 1, -1, 1, -1}, {0, 8, 0, 0, 0, 0, 0, 0}},
        {4, false, {0, 1, 0, 0}, {1, -1, 0, -1}},
        {2, false, {3, 5}, {8, -2}},
        {1, false, {-7}, {-7}},
        // X0 = 1 alone is a constant; X(N/2) = 1 alone alternates.
        {8, true, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {4, true, {0, 1, 0, 0}, {1, -1, 1, -1}},
    };
    for (const auto& c : cases) {
        // Forward cases run on every even group and inverse cases on every odd one. Neither is
        // scaled, so an inverse returns N times the signal: X0 = 1 alone gives eight ones, not
        // eighths.
        for (int group = c.inverse ? 1 : 0; group < kDspKernelGroups; group += 2) {
            // Prefilling with -99 makes any element the kernel fails to write show up in the
            // comparison.
            std::vector<float> out(c.size, -99.0f);
            dspKernel(group, entryOf(c.size))(c.in.data(), out.data());
            EXPECT_EQ(out, c.want) << "size " << c.size << " group " << group;
        }
    }
}

// The packed spectrum of x by the definition of the DFT.
std::vector<double> packedDft(const std::vector<float>& x) {
    const int n = int(x.size());
    std::vector<Complex> c(x.begin(), x.end());
    const auto spectrum = test::naiveDft(c);
    // A size-one spectrum is the single sample itself.
    if (n == 1)
        return {spectrum[0].real()};
    // For n = 4 and x = {0, 1, 0, 0}, the DFT is X0 = 1, X1 = -i, X2 = -1, which packs as {1, -1,
    // 0, -1}, the known case above.
    std::vector<double> packed = {spectrum[0].real(), spectrum[n / 2].real()};
    for (int k = 1; k < n / 2; ++k) {
        packed.push_back(spectrum[k].real());
        packed.push_back(spectrum[k].imag());
    }
    return packed;
}

// Every kernel of every group, reached through the table: forward against the
// DFT, scaled against unscaled, forward then inverse, and out == in.
TEST(RealFftKernelTest, EveryTableEntryTransformsAndRoundTrips) {
    // The forward and unscaled checks widen this by size, since each output sums size terms.
    const float tolerance = 1e-5f;
    for (int size : {1, 2, 4, 8}) {
        const auto x = test::randomFloats(size, 100 + size);
        const auto dft = packedDft(x);
        for (int fg = 0; fg < kDspKernelGroups; fg += 2) {
            // Adding 3 turns an even forward group into an odd group further on, wrapping at the
            // group count. The inverse therefore never comes from the forward group's neighbour.
            const int ig = (fg + 3) % kDspKernelGroups;  // pair each forward group with another inverse
            SCOPED_TRACE("size " + std::to_string(size) + " groups " + std::to_string(fg) + "/" +
                         std::to_string(ig));
            std::vector<float> spectrum(size), scaled(size), back(size);
            dspKernel(fg, entryOf(size))(x.data(), spectrum.data());
            for (int i = 0; i < size; ++i)
                EXPECT_NEAR(spectrum[i], dft[i], tolerance * size);

            // Scaled kernels sit four entries past the unscaled ones. With a factor of 1 they must
            // match the unscaled spectrum.
            dspScaledKernel(fg, 4 + entryOf(size))(x.data(), scaled.data(), 1.0f);
            for (int i = 0; i < size; ++i)
                EXPECT_NEAR(scaled[i], spectrum[i], tolerance);
            dspScaledKernel(fg, 4 + entryOf(size))(x.data(), scaled.data(), -0.5f);
            for (int i = 0; i < size; ++i)
                EXPECT_NEAR(scaled[i], -0.5f * spectrum[i], tolerance * size);

            // The unscaled inverse of the forward spectrum returns size·x. The scaled inverse with
            // 1/size, below, returns x itself.
            dspKernel(ig, entryOf(size))(spectrum.data(), back.data());
            for (int i = 0; i < size; ++i)
                EXPECT_NEAR(back[i], size * x[i], tolerance * size);
            dspScaledKernel(ig, 4 + entryOf(size))(spectrum.data(), back.data(), 1.0f / size);
            for (int i = 0; i < size; ++i)
                EXPECT_NEAR(back[i], x[i], tolerance);

            // In place: the same values as out of place.
            std::vector<float> inPlace = x;
            // The kernel returns its output pointer. In place, both the spectrum and the scaled
            // inverse must equal the out-of-place results exactly.
            EXPECT_EQ(dspKernel(fg, entryOf(size))(inPlace.data(), inPlace.data()), inPlace.data());
            EXPECT_EQ(inPlace, spectrum);
            dspScaledKernel(ig, 4 + entryOf(size))(inPlace.data(), inPlace.data(), 1.0f / size);
            EXPECT_EQ(inPlace, back);
        }
    }
}

TEST(RealFftKernelTest, SizeOneIsABitCopy) {
    const float negativeNaN = test::fromBits(0xFFC00001);
    float out = 0;
    // Group 5, entry 0 is the size-one kernel. The output must carry the input NaN's bits
    // unchanged, sign and payload included.
    dspKernel(5, 0)(&negativeNaN, &out);
    EXPECT_EQ(test::bitsOf(out), 0xFFC00001u);
}

// Which groups share a kernel and which have their own copy.
TEST(DspKernelTableTest, GroupsShareKernelsAsLaidOut) {
    auto word = [](int group, int entry) {
        // Table index = first kernel word + group · kernels per group + entry.
        return DspKernelTable[kDspFirstKernelWord + group * kDspKernelsPerGroup + entry].fn;
    };
    for (int g = 0; g < kDspKernelGroups; ++g) {
        for (int h = 0; h < kDspKernelGroups; ++h) {
            for (int scaled : {0, 4}) {
                SCOPED_TRACE(std::to_string(g) + " " + std::to_string(h) + " " + std::to_string(scaled));
                EXPECT_EQ(word(g, scaled + 0), word(h, scaled + 0));
                // Entry 0 is one kernel for all groups. Entry 1 is shared by groups with the same
                // parity of g/2, entry 2 by groups equal modulo 4, and entry 3 is separate for
                // each group. The same holds for the scaled entries 4 to 7.
                EXPECT_EQ(word(g, scaled + 1) == word(h, scaled + 1), (g / 2 % 2) == (h / 2 % 2));
                EXPECT_EQ(word(g, scaled + 2) == word(h, scaled + 2), g % 4 == h % 4);
                EXPECT_EQ(word(g, scaled + 3) == word(h, scaled + 3), g == h);
            }
        }
    }
    // Every word before the first kernel holds nextPowerOfTwo's address, except the listed words,
    // which hold text or the value -1.
    auto nextPower = reinterpret_cast<void (*)()>(&nextPowerOfTwo);
    for (int w = 0; w < kDspFirstKernelWord; ++w) {
        SCOPED_TRACE(w);
        if (w == 1 || w == 3 || w == 6 || w == 8)
            EXPECT_STREQ(DspKernelTable[w].text, "bad allocation");
        else if (w == 23)
            EXPECT_EQ(DspKernelTable[w].value, -1);
        else if (w == 18 || w == 19 || w == 21 || w == 22)
            EXPECT_STREQ(DspKernelTable[w].text,
                         w == 18 ? "2.0.0" : w == 19 ? "Oct 30 2008" : w == 21 ? "1.5.0" : "Oct 31 2008");
        else
            EXPECT_EQ(DspKernelTable[w].fn, nextPower);
    }
}

TEST(DspKernelTableTest, ConstantVectorTwoIsVectorOneReversedAndNegated) {
    // The constant vectors must start on a 16-byte boundary. The second vector is the first
    // reversed with its signs flipped.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(kDspConstantVectors) % 16, 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kDspConstantVectors[1][i], -kDspConstantVectors[0][3 - i]);
}

}  // namespace
}  // namespace HV::DSP
