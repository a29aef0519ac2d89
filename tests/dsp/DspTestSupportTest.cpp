// The reference FFT every FFT test leans on, checked against the DFT's definition.
#include "dsp/DspTestSupport.h"

#include <gtest/gtest.h>

namespace HV::DSP::test {
namespace {

TEST(ReferenceFftTest, MatchesTheNaiveDftUpTo64Points) {
    for (int n = 1; n <= 64; n *= 2) {
        for (int sign : {-1, 1}) {
            const auto values = randomFloats(2 * n, 7 * n + sign);
            const auto x = toComplex(values);
            EXPECT_LT(relativeRms(referenceFft(x, sign), naiveDft(x, sign)), 1e-13) << n;
        }
    }
}

TEST(ReferenceFftTest, BitReverseReversesTheIndexBits) {
    EXPECT_EQ(bitReverse(1, 8), 4u);
    EXPECT_EQ(bitReverse(6, 8), 3u);
    EXPECT_EQ(bitReverse(1, 1024), 512u);
    EXPECT_EQ(bitReverse(0x155, 1024), 0x2AAu);
}

}  // namespace
}  // namespace HV::DSP::test
