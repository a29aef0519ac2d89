/*
 * Tests the VectorKernels routines: element-wise kernels, complex multiply and magnitude, sums,
 * dot products, maxima, standard deviations and an int search. Element-wise kernels are
 * table-driven: kElementKernels pairs each call with a long double reference for one element and
 * an ulp bound, and one sweep runs them all. Each run covers every length up to 70 with inputs
 * from mixedValues and arrays placed by FloatBuffer at varying offsets from a 16-byte boundary.
 * Canaries and bitwise input comparisons show nothing outside the output was written. The rules
 * for NaNs, signed zeros, zero denominators and empty lengths are checked bit for bit in
 * DocumentedCases.
 */
#include "dsp/VectorKernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "dsp/DspTestSupport.h"

namespace HV::DSP {
namespace {

using test::bitsOf;
using test::FloatBuffer;
using test::fromBits;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values the element-wise sweeps mix into ordinary ones: signed zeros,
// infinities, NaNs of both signs, subnormals, the largest and smallest
// normal numbers and numbers near the bounds the kernels test.
const float kSpecials[] = {0.0f, -0.0f, kInf, -kInf, kNaN, fromBits(0xFFC00000), 1e-40f, -1e-40f,
                           1.4e-45f, FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, 3e38f, 8.6e37f, 1e20f, 1e-20f};

// About one element in three is replaced by a special value. The choice comes from a generator
// seeded with the same seed, so a given seed always yields the same array.
std::vector<float> mixedValues(std::size_t count, std::uint32_t seed) {
    auto values = test::randomFloats(count, seed, -100.0f, 100.0f);
    std::mt19937 gen(seed);
    for (auto& v : values) {
        // A replaced element draws twice from gen, once to decide and once to pick the special
        // value.
        if (gen() % 3 == 0)
            v = kSpecials[gen() % std::size(kSpecials)];
    }
    return values;
}

// As signed integers, floats with the sign bit set, including -0 and negative NaNs, order below
// every positive float. Among positive floats the integer order matches the value order.
std::int32_t signedBits(float x) {
    return std::int32_t(bitsOf(x));
}

// One element-wise kernel: the kernel over arrays a, b into out (in-place
// kernels work on out, which starts as a copy of b), the exact answer for one
// element, and how many units in the last place the kernel may be off (0:
// the bits must be the same, NaNs compared as NaNs).
struct ElementKernel {
    const char* name;
    // Takes a, b, out and the length. Kernels that work in place ignore a and b and rewrite out,
    // which the sweep fills with b.
    std::function<void(const float* a, const float* b, float* out, std::int32_t n)> run;
    std::function<long double(float a, float b)> reference;
    // 0 requires identical bits: +0 and -0 then differ.
    double ulps;
};

// Level and replacement used by every threshold row, in float and bit form.
constexpr float kLevel = 0.5f, kValue = -7.0f;

const ElementKernel kElementKernels[] = {
    {"scale", [](const float*, const float*, float* out, std::int32_t n) { vectorScale(-1.5f, out, n); },
     [](float, float b) { return (long double)(b * -1.5f); }, 0},
    {"thresholdLess",
     [](const float* a, const float*, float* out, std::int32_t n) { vectorThresholdLess(a, out, n, kLevel, kValue); },
     [](float a, float) { return (long double)(kLevel <= a ? a : kValue); }, 0},
    {"thresholdGreater",
     [](const float* a, const float*, float* out, std::int32_t n) { vectorThresholdGreater(a, out, n, kLevel, kValue); },
     [](float a, float) { return (long double)(kLevel < a ? kValue : a); }, 0},
    {"thresholdLessBits positive level",
     [](const float* a, const float*, float* out, std::int32_t n) {
         // The bit-form kernels take the floats as 32-bit words, with the level and replacement as
         // bit patterns.
         vectorThresholdLessBits(reinterpret_cast<const std::uint32_t*>(a), reinterpret_cast<std::uint32_t*>(out), n,
                                 bitsOf(kLevel), bitsOf(kValue));
     },
     [](float a, float) { return (long double)(signedBits(a) < signedBits(kLevel) ? kValue : a); }, 0},
    {"thresholdLessBits negative level",
     [](const float* a, const float*, float* out, std::int32_t n) {
         // With a negative level, the reference compares unsigned bits. Only words above the
         // level's are replaced, meaning negative values further from zero than -0.5 or negative
         // NaNs. Positive floats never are.
         vectorThresholdLessBits(reinterpret_cast<const std::uint32_t*>(a), reinterpret_cast<std::uint32_t*>(out), n,
                                 bitsOf(-kLevel), bitsOf(kValue));
     },
     [](float a, float) { return (long double)(bitsOf(a) > bitsOf(-kLevel) ? kValue : a); }, 0},
    {"thresholdGreaterBits positive level",
     [](const float* a, const float*, float* out, std::int32_t n) {
         vectorThresholdGreaterBits(reinterpret_cast<const std::uint32_t*>(a), reinterpret_cast<std::uint32_t*>(out), n,
                                    bitsOf(kLevel), bitsOf(kValue));
     },
     [](float a, float) { return (long double)(signedBits(a) > signedBits(kLevel) ? kValue : a); }, 0},
    {"thresholdGreaterBits negative level",
     [](const float* a, const float*, float* out, std::int32_t n) {
         vectorThresholdGreaterBits(reinterpret_cast<const std::uint32_t*>(a), reinterpret_cast<std::uint32_t*>(out), n,
                                    bitsOf(-kLevel), bitsOf(kValue));
     },
     [](float a, float) { return (long double)(bitsOf(a) < bitsOf(-kLevel) ? kValue : a); }, 0},
    {"abs", [](const float* a, const float*, float* out, std::int32_t n) { vectorAbs(a, out, n); },
     [](float a, float) { return (long double)fromBits(bitsOf(a) & 0x7FFFFFFF); }, 0},
    {"maxInto", [](const float* a, const float*, float* out, std::int32_t n) { vectorMaxInto(a, out, n); },
     [](float a, float b) { return (long double)(a > b ? a : b); }, 0},
    // Within three units of the correctly rounded quotient (the estimate's
    // product with the numerator is rounded before the refinement); a zero
    // denominator has its own rule.
    {"divide", [](const float* a, const float* b, float* out, std::int32_t n) { vectorDivide(b, a, out, n); },
     [](float a, float b) -> long double {
         // A zero denominator gives infinity signed by the numerator, whatever the zero's sign,
         // and NaN for 0/0. This matches the -0 denominator giving +∞ in DocumentedCases.
         if (b == 0)
             return a > 0 ? INFINITY : a < 0 ? -INFINITY : NAN;
         // The float quotient, correctly rounded, against which the kernel's three ulps are
         // measured.
         return (long double)(a / b);
     },
     3},
};

// Compares one result; "same" for NaNs of any payload when want is a NaN.
bool agrees(float got, long double want, double ulps) {
    // Any NaN passes where a NaN is wanted, whatever its sign or payload.
    if (std::isnan(want))
        return std::isnan(got);
    if (ulps == 0)
        return bitsOf(got) == bitsOf(float(want));
    // Nonzero bounds compare in units in the last place against the long double answer.
    return test::ulpDistance(got, want) <= ulps;
}

bool bitwiseEqual(const std::vector<float>& x, const std::vector<float>& y) {
    // Empty vectors skip memcmp, because their data pointers may be null.
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), sizeof(float) * x.size()) == 0);
}

// Every element-wise kernel over every length 0 to 70 with the arrays at
// every float offset from a 16-byte boundary, each element against its exact
// answer, inputs left alone and nothing written outside the output.
TEST(VectorKernelTest, ElementKernelsOverLengthsAndOffsets) {
    for (const auto& kernel : kElementKernels) {
        for (std::int32_t n = 0; n <= 70; ++n) {
            for (std::size_t offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(std::string(kernel.name) + " n " + std::to_string(n) + " offset " +
                             std::to_string(offset));
                // Seeds depend on n and the offset, and b's are seven further on, so a and b
                // differ for each length and offset.
                const auto a = mixedValues(n, 100 * n + offset), b = mixedValues(n, 7 + 100 * n + offset);
                // The three arrays sit at different float offsets from a 16-byte boundary, so
                // their alignments never all coincide.
                FloatBuffer bufA(n, offset), bufB(n, (offset + 1) % 4), out(n, (offset + 3) % 4);
                bufA.fill(a);
                bufB.fill(b);
                // In-place kernels (scale, maxInto) read and write out, so it starts as a copy of
                // b, matching the reference's b argument.
                out.fill(b);
                kernel.run(bufA.data(), bufB.data(), out.data(), n);
                for (std::int32_t i = 0; i < n; ++i) {
                    const long double want = kernel.reference(a[i], b[i]);
                    EXPECT_TRUE(agrees(out[i], want, kernel.ulps))
                        << "element " << i << ": " << a[i] << ", " << b[i] << " gave " << out[i]
                        << " want " << double(want);
                }
                // Kernels must leave both inputs bit for bit unchanged, including those that take
                // only out.
                EXPECT_TRUE(bitwiseEqual(bufA.values(), a));
                EXPECT_TRUE(bitwiseEqual(bufB.values(), b));
                EXPECT_TRUE(out.canariesIntact());
            }
        }
    }
}

// The cases of the kernels' documented rules, bit for bit.
TEST(VectorKernelTest, DocumentedCases) {
    const struct {
        const char* name;
        std::function<std::vector<float>()> run;
        std::vector<float> want;
    } cases[] = {
        {"thresholdLess", [] { std::vector<float> in = {-2, 0, 3, kNaN}, out(4);
             // A NaN fails the test level <= a, so thresholdLess replaces it with -1. 0 equals the
             // level and is kept.
             vectorThresholdLess(in.data(), out.data(), 4, 0, -1); return out; }, {-1, 0, 3, -1}},
        {"thresholdGreater", [] { std::vector<float> in = {-2, 0, 3, kNaN}, out(4);
             // thresholdGreater replaces only 3, the one value above 0. The NaN fails that test
             // and passes through.
             vectorThresholdGreater(in.data(), out.data(), 4, 0, -1); return out; }, {-2, 0, -1, kNaN}},
        {"thresholdLessBits", [] { std::vector<float> in = {-0.0f, 1}, out(2);
             // At level 0, -0.0's word is negative as a signed integer, so it is replaced by 9; 1
             // is kept.
             vectorThresholdLessBits(reinterpret_cast<std::uint32_t*>(in.data()), reinterpret_cast<std::uint32_t*>(out.data()), 2, 0, bitsOf(9));
             return out; }, {9, 1}},
        {"thresholdGreaterBits", [] { std::vector<float> in = {-0.0f, 1, kNaN}, out(3);
             // -0.0 is below level 0 and kept. 1 and the NaN, whose word is above 0's, are
             // replaced by 9.
             vectorThresholdGreaterBits(reinterpret_cast<std::uint32_t*>(in.data()), reinterpret_cast<std::uint32_t*>(out.data()), 3, 0, bitsOf(9));
             return out; }, {-0.0f, 9, 9}},
        {"abs", [] { float in = -0.0f, out = 1; vectorAbs(&in, &out, 1); return std::vector<float>{out}; }, {0.0f}},
        {"max", [] { std::vector<float> in = {-5, -3, -9}; float out = 0; vectorMax(in.data(), 3, &out);
             return std::vector<float>{out}; }, {-3}},
        {"max of nothing leaves out", [] { float out = 42; vectorMax(nullptr, 0, &out); vectorMax(nullptr, -3, &out);
             return std::vector<float>{out}; }, {42}},
        {"complexMultiply", [] { std::vector<float> a = {1, 2}, b = {3, 4}; vectorComplexMultiply(a.data(), b.data(), 1);
             return b; }, {-5, 10}},
        {"magnitude", [] { std::vector<float> in = {3, 4, 0, 0, 1e-20f, 0, 0, -1e20f, 1e-40f, 0}, out(5);
             // The pairs are (3, 4), zero, a tiny value, a huge negative imaginary part and a
             // subnormal. Only the first result may differ from exact, so it is snapped to 5 when
             // within 5e-6, and the rest are compared bit for bit.
             vectorMagnitude(in.data(), out.data(), 5); out[0] = std::fabs(out[0] - 5) < 5e-6f ? 5 : out[0]; return out; },
         {5, 0, 1e-20f, 1e20f, 1e-40f}},
        {"divide", [] { std::vector<float> num = {1, -1, 0, 6, 1}, den = {0, 0, 0, 3, -0.0f}, out(5);
             // The status is 1 here, where denominators are zero. It is 0 in the next two cases,
             // which have none, even where 1/-1e-40 overflows to infinity.
             const float status = float(vectorDivide(den.data(), num.data(), out.data(), 5));
             out.push_back(status); return out; }, {kInf, -kInf, kNaN, 2, kInf, 1}},
        {"divide with a NaN denominator", [] { std::vector<float> num = {1, 1}, den = {2, kNaN}, out(2);
             const float status = float(vectorDivide(den.data(), num.data(), out.data(), 2));
             out.push_back(status); return out; }, {0.5f, kNaN, 0}},
        // Denominators the reciprocal estimate cannot serve, in a full group of four.
        {"divide by subnormal, huge and infinite", [] { std::vector<float> num = {1e-30f, 3e38f, 1, 1}, den = {1e-39f, 3e38f, kInf, 1e-40f}, out(4);
             const float status = float(vectorDivide(den.data(), num.data(), out.data(), 4));
             // 1e-30/1e-39 is the float quotient itself, 3e38/3e38 is 1, 1/∞ is 0, and 1/1e-40
             // overflows to infinity.
             out.push_back(status); return out; }, {1e-30f / 1e-39f, 1, 0, kInf, 0}},
    };
    for (const auto& c : cases) {
        const auto got = c.run();
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // NaN entries in want match any NaN. Every other entry must match bit for bit.
            EXPECT_TRUE(std::isnan(c.want[i]) ? std::isnan(got[i]) : bitsOf(got[i]) == bitsOf(c.want[i]))
                << c.name << " element " << i << " gave " << got[i];
        }
    }
}

TEST(VectorKernelTest, ComplexKernelsOverLengthsAndOffsets) {
    // The SSE3 variant runs only where the processor has SSE3. The skip is reported after all
    // other checks have run.
    const bool sse3 = __builtin_cpu_supports("sse3");
    for (std::int32_t n = 0; n <= 40; ++n) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset));
            // Each array holds n complex numbers as interleaved real and imaginary parts.
            const auto a = test::randomFloats(2 * n, n, -1e3f, 1e3f), b = test::randomFloats(2 * n, n + 99, -1e3f, 1e3f);
            FloatBuffer bufA(2 * n, offset), bufB(2 * n, (offset + 1) % 4), bufC(2 * n, (offset + 2) % 4),
                magnitude(n, (offset + 3) % 4);
            bufA.fill(a);
            bufB.fill(b);
            // Both multiplies write their product over the second argument, so the SSE3 variant
            // gets its own copy of b.
            bufC.fill(b);
            vectorComplexMultiply(bufA.data(), bufB.data(), n);
            if (sse3)
                vectorComplexMultiplySse3(bufA.data(), bufC.data(), n);
            // The magnitudes are taken from a after the multiplies, which requires the multiplies
            // to have left a unchanged.
            vectorMagnitude(bufA.data(), magnitude.data(), n);
            for (std::int32_t k = 0; k < n; ++k) {
                const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
                // Compared exactly, so each kernel must produce these float results: two products,
                // each rounded, then a difference or sum.
                const float re = ar * br - ai * bi, im = ar * bi + br * ai;
                EXPECT_EQ(bufB[2 * k], re);
                EXPECT_EQ(bufB[2 * k + 1], im);
                if (sse3) {
                    EXPECT_EQ(bufC[2 * k], re);
                    EXPECT_EQ(bufC[2 * k + 1], im);
                }
                // One Newton step on the estimate: within 4 ulps of the exact |z|.
                EXPECT_LE(test::ulpDistance(magnitude[k], std::hypot((long double)ar, (long double)ai)), 4) << k;
            }
            EXPECT_TRUE(bufB.canariesIntact() && bufC.canariesIntact() && magnitude.canariesIntact());
        }
    }
    if (!sse3)
        GTEST_SKIP() << "the processor has no SSE3: its variant was not run";
}

// Magnitudes whose sum of squares is subnormal or overflows, against hypot.
TEST(VectorKernelTest, MagnitudeOfVeryLargeAndVerySmallValues) {
    const float values[][2] = {{1e-20f, 0}, {0, -3e-21f}, {1e-25f, 1e-25f}, {1e20f, 0},
                               {-3e30f, 4e30f}, {FLT_MAX, FLT_MAX}, {1.4e-45f, 0}, {1e-19f, 1e-19f}};
    // Counts of 1 to 8 place each value both as a last element and inside groups of four.
    for (std::int32_t count = 1; count <= 8; ++count) {
        std::vector<float> in, out(count);
        for (std::int32_t k = 0; k < count; ++k)
            in.insert(in.end(), {values[k][0], values[k][1]});
        vectorMagnitude(in.data(), out.data(), count);
        for (std::int32_t k = 0; k < count; ++k)
            EXPECT_LE(test::ulpDistance(out[k], std::hypot((long double)in[2 * k], (long double)in[2 * k + 1])), 4)
                << values[k][0] << ", " << values[k][1];
    }
}

TEST(VectorKernelTest, ReductionsOverLengthsAndOffsets) {
    for (std::int32_t n = 0; n <= 200; ++n) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset));
            // a lies in [-10, 30], so its mean is away from zero. b lies in [-2, 2].
            const auto a = test::randomFloats(n, 3 * n + offset, -10, 30), b = test::randomFloats(n, 5 * n, -2, 2);
            FloatBuffer bufA(n, offset), bufB(n, (offset + 2) % 4);
            bufA.fill(a);
            bufB.fill(b);
            long double sum = 0, squares = 0, dot = 0, magnitudes = 0;
            float max = n > 0 ? a[0] : 0;
            for (std::int32_t i = 0; i < n; ++i) {
                sum += a[i];
                squares += (long double)a[i] * a[i];
                dot += (long double)a[i] * b[i];
                magnitudes += std::fabs((long double)a[i] * b[i]) + std::fabs((long double)a[i]);
                max = a[i] > max ? a[i] : max;
            }
            // Single-precision partial sums: within n·2^-24 of the sum of magnitudes.
            const long double slack = (n + 1) * 6e-8L * magnitudes;
            EXPECT_NEAR(double(vectorSum(bufA.data(), n)), double(sum), double(slack));
            // The extended-precision sum must agree with the long double reference to within
            // 1e-12.
            EXPECT_NEAR(double(vectorSumX87(bufA.data(), n)), double(sum), 1e-12);
            float got = -1;
            vectorDot(bufA.data(), bufB.data(), n, &got);
            // The 1e-30 keeps the tolerance above zero when n is 0 and the slack vanishes.
            EXPECT_NEAR(got, double(dot), double(slack) + 1e-30);
            if (n > 0) {
                vectorMax(bufA.data(), n, &got);
                EXPECT_EQ(got, max);
            }
            // The aligned variant is called only for lengths that are a multiple of 8 and for data
            // at offset 0, on a 16-byte boundary.
            if (n >= 8 && n % 8 == 0 && offset == 0) {
                got = -1;
                vectorMaxAligned8(bufA.data(), n, &got);
                EXPECT_EQ(got, max);
            }
            float sd = -1, sdX87 = -1;
            vectorStdDev(bufA.data(), n, &sd);
            vectorStdDevX87(bufA.data(), n, &sdX87);
            // Zero or one element gives +0 exactly, bits included.
            if (n <= 1) {
                EXPECT_EQ(bitsOf(sd), 0u);
                EXPECT_EQ(bitsOf(sdX87), 0u);
                continue;
            }
            const long double mean = sum / n;
            long double spread = 0;
            for (float v : a)
                spread += (v - mean) * (v - mean);
            // The reference is the sample standard deviation, dividing by n - 1.
            const double want = double(std::sqrt(spread / (n - 1)));
            EXPECT_NEAR(sd, want, 1e-5 * (want + 30));
            EXPECT_NEAR(sdX87, want, 1e-6 * want + 1e-6);
        }
    }
}

TEST(VectorKernelTest, ReductionCases) {
    std::vector<float> ones(100000, 1.0f);
    // Every partial sum of ones up to 100000 is exactly representable in float, so both sums must
    // be exact.
    EXPECT_EQ(vectorSum(ones.data(), 100000), 100000.0L);
    EXPECT_EQ(vectorSumX87(ones.data(), 100000), 100000.0L);
    const float data[] = {2, 4, 4, 4, 5, 5, 7, 9};
    float sd = 0;
    // The mean is 5 and the squared deviations sum to 32. 32/7 ≈ 4.571, whose square root is
    // 2.13809.
    vectorStdDev(data, 8, &sd);
    EXPECT_NEAR(sd, 2.13809, 1e-5);
    // n·(n - 1) beyond 32 bits: 0 and 1 alternating over 50,000 elements.
    std::vector<float> alternating(50000);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = float(i % 2);
    vectorStdDev(alternating.data(), 50000, &sd);
    // 25000 ones and 25000 zeros: the variance is 0.25·n/(n - 1) for n = 50000.
    EXPECT_NEAR(sd, std::sqrt(0.25 * 50000 / 49999), 1e-6);
    vectorStdDevX87(alternating.data(), 50000, &sd);
    EXPECT_NEAR(sd, std::sqrt(0.25 * 50000 / 49999), 1e-6);
    // One element: 0, whatever sign the NaN of 0/0 would have had.
    const float one = 3;
    sd = -1;
    vectorStdDev(&one, 1, &sd);
    EXPECT_EQ(bitsOf(sd), 0u);
}

// The search reads only the n words it is given (AddressSanitizer sees the
// vector's end) and says when the value is absent.
TEST(VectorKernelTest, FindIntWithinTheLength) {
    for (std::int32_t n = 0; n <= 40; ++n) {
        std::vector<std::int32_t> words(n);
        for (std::int32_t i = 0; i < n; ++i)
            words[i] = 1000 + i;
        // Position -1 searches for 7, which is below every word (1000 and up), so -1 is the
        // expected "absent" answer.
        for (std::int32_t position = -1; position < n; ++position) {
            const std::int32_t value = position < 0 ? 7 : 1000 + position;
            const std::int32_t want = position;
            EXPECT_EQ(vectorFindInt(words.data(), n, value), want) << n << " " << position;
            // vectorFindInt2 takes the sought value through a pointer.
            EXPECT_EQ(vectorFindInt2(words.data(), n, &value), want) << n << " " << position;
        }
        if (n >= 2) {
            // Copying the first word into the last creates a duplicate, and the lower index must
            // be returned.
            words[n - 1] = words[0];
            EXPECT_EQ(vectorFindInt(words.data(), n, words[0]), 0);  // the first match wins
        }
    }
}

}  // namespace
}  // namespace HV::DSP
