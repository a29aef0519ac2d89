#include "dsp/VectorMath.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "dsp/DspTestSupport.h"

namespace HV::DSP {
namespace {

using test::bitsOf;
using test::FloatBuffer;
using test::fromBits;

constexpr std::uint32_t kPlusInf = 0x7F800000, kQuiet = 0x7FC00000, kNegQuiet = 0xFFC00000;
constexpr std::uint32_t kPlusZero = 0;
// Error bounds of the approximations in units in the last place: the largest
// error each formula gives against double-precision references, over every
// float (exponential, logarithm) and over 6·10^8 random pairs (phase),
// rounded up to a quarter unit; the tests below hold the inputs where it
// occurs. At those inputs most of the error comes from the reciprocal
// estimate refined by one Newton step that stands in for a division (the
// exponential's quotient, the logarithm's reduction, the phase's b/a); the
// in-place logarithm divides exactly. The estimate is the processor's own,
// bounded but not fixed by the instruction set: these bounds were measured
// with an AMD Zen processor's.
constexpr double kExpUlps = 4.75, kLnUlps = 5, kLnInPlaceUlps = 3, kPhaseUlps = 6;
// The bound of a result computed in extended precision and rounded once to a
// float: half a unit, and a trace for the extended rounding before it.
constexpr double kRoundedOnceUlps = 0.501;

// Where each approximation is furthest from the exact result.
const float kExpWorst = -8.83738176e-06f;
const float kLnWorst = 1.13289869f, kLnInPlaceWorst = 1.13179791f;

using ExpFunction = void (*)(const float* in, float* out, std::int32_t n);

// An exponential of x inside a group of four and as one of the last elements.
std::uint32_t inGroup(ExpFunction function, float x) {
    const float in[4] = {x, x, x, x};
    float out[4];
    function(in, out, 4);
    return bitsOf(out[2]);
}

std::uint32_t alone(ExpFunction function, float x) {
    const float in[5] = {1, 1, 1, 1, x};
    float out[5];
    function(in, out, 5);
    return bitsOf(out[4]);
}

// Saturated and NaN inputs: vectorExp inside a group of four, either variant
// as one of the last elements (the two share the rules of the
// extended-precision path there), and vectorExp2 inside a group.
struct ExpCase {
    std::uint32_t in, group, alone, group2;
};

// vectorExp2 of 87.0999985 in a group is finite: compared within 1e33, not
// bit for bit.
const float kExp2AtOverflowEdge = 6.71504e37f;

const ExpCase kExpCases[] = {
    {bitsOf(88.0f), kPlusInf, kPlusInf, kPlusInf},
    {bitsOf(87.0999985f), kPlusInf, kPlusInf, bitsOf(kExp2AtOverflowEdge)},
    {bitsOf(-100.0f), kPlusZero, kPlusZero, kPlusZero},
    {bitsOf(-87.3365021f), kPlusZero, kPlusZero, kPlusZero},
    {kPlusInf, kPlusInf, kPlusInf, kPlusInf},
    {0xFF800000, kPlusZero, kPlusZero, kPlusZero},
    {kQuiet, kQuiet, kQuiet, kQuiet},
    {0x7FC00001, kQuiet, kQuiet, kQuiet},
    {kNegQuiet, kQuiet, kNegQuiet, kNegQuiet},
    {0xFFFFFFFF, kQuiet, kNegQuiet, 0xFFFFFFFF},
    {0x7F800001, kPlusInf, kPlusInf, kPlusInf},     // signalling NaNs
    {0x7FBFFFFF, kPlusInf, kPlusInf, kPlusInf},
    {0xFF800001, kPlusInf, kPlusZero, 0xFFC00001},  // negative signalling NaNs
    {0xFFBFFFFF, kPlusInf, kPlusZero, 0xFFFFFFFF},
};

// The row of kExpCases for the input x, null when it has none.
const ExpCase* expCaseOf(float x) {
    for (const auto& c : kExpCases) {
        if (c.in == bitsOf(x))
            return &c;
    }
    return nullptr;
}

bool matchesExpCase(std::uint32_t got, std::uint32_t want) {
    if (want == bitsOf(kExp2AtOverflowEdge))
        return std::fabs(fromBits(got) - kExp2AtOverflowEdge) <= 1e33f;
    return got == want;
}

TEST(VectorExpTest, SaturationAndNaNs) {
    for (const auto& c : kExpCases) {
        const float x = fromBits(c.in);
        EXPECT_PRED2(matchesExpCase, inGroup(vectorExp, x), c.group) << std::hex << c.in;
        EXPECT_PRED2(matchesExpCase, alone(vectorExp, x), c.alone) << std::hex << c.in;
        EXPECT_PRED2(matchesExpCase, inGroup(vectorExp2, x), c.group2) << std::hex << c.in;
        EXPECT_PRED2(matchesExpCase, alone(vectorExp2, x), c.alone) << std::hex << c.in;
    }
}

// The last elements of either variant are computed in extended precision
// and rounded once: at the edges of the range, for zeros and subnormals, and
// where the approximation of the groups is furthest from e^x.
TEST(VectorExpTest, LastElementsRoundedOnce) {
    const float cases[] = {std::nextafter(87.0999985f, 0.0f), std::nextafter(-87.3365021f, 0.0f),
                           0.0f, -0.0f, 1e-40f, -1e-40f, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, kExpWorst};
    for (ExpFunction function : {vectorExp, vectorExp2}) {
        for (float x : cases)
            EXPECT_LE(test::ulpDistance(fromBits(alone(function, x)), std::exp((long double)x)), kRoundedOnceUlps) << x;
    }
}

TEST(VectorExpTest, WorstInputInAGroup) {
    for (ExpFunction function : {vectorExp, vectorExp2})
        EXPECT_LE(test::ulpDistance(fromBits(inGroup(function, kExpWorst)), std::exp((long double)kExpWorst)), kExpUlps);
}

// A sweep across the range the approximation serves, against the extended
// exponential: bulk and last elements, both variants.
TEST(VectorExpTest, AccuracyAcrossTheRange) {
    const std::int32_t n = 65536 + 3;
    std::vector<float> in(n);
    for (std::int32_t i = 0; i < n; ++i)
        in[i] = -87.3f + (87.09f + 87.3f) * float(i) / float(n - 1);
    for (auto function : {vectorExp, vectorExp2}) {
        std::vector<float> out(n);
        function(in.data(), out.data(), n);
        double worst = 0, worstLast = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            double& w = i < n - n % 4 ? worst : worstLast;
            w = std::max(w, test::ulpDistance(out[i], std::exp((long double)in[i])));
        }
        EXPECT_LE(worst, kExpUlps);
        EXPECT_LE(worstLast, kRoundedOnceUlps);
    }
}

TEST(VectorExpTest, ClearsItsOwnFlagsAndKeepsTheCallers) {
    const float in[5] = {fromBits(kQuiet), -100.0f, 1.0f, -1000.0f, fromBits(kNegQuiet)};
    float out[5];
    const unsigned saved = _mm_getcsr();
    const unsigned flags = _MM_EXCEPT_INVALID | _MM_EXCEPT_UNDERFLOW;
    for (auto function : {vectorExp, vectorExp2}) {
        _mm_setcsr(saved & ~_MM_EXCEPT_MASK);
        function(in, out, 5);
        EXPECT_EQ(_mm_getcsr() & flags, 0u);
        for (unsigned callers : {unsigned(_MM_EXCEPT_INVALID), unsigned(_MM_EXCEPT_UNDERFLOW), flags}) {
            _mm_setcsr((saved & ~_MM_EXCEPT_MASK) | callers);
            function(in, out, 5);
            EXPECT_EQ(_mm_getcsr() & flags, callers);
        }
    }
    _mm_setcsr(saved);
}

using LnFunction = std::int32_t (*)(const float* in, float* out, std::int32_t n);

std::int32_t lnInPlaceCopy(const float* in, float* out, std::int32_t n) {
    std::copy(in, in + n, out);
    std::vector<std::uint64_t> scratch(std::size_t(n) + 2);
    return vectorLnInPlace(out, n, scratch.data());
}

const LnFunction kLnFunctions[] = {vectorLn, lnInPlaceCopy};

// The bound of element i of n: vectorLn computes its first n mod 4 elements
// in extended precision, the in-place form every element by the approximation.
double lnUlps(LnFunction ln, std::size_t i, std::size_t n) {
    if (ln != vectorLn)
        return kLnInPlaceUlps;
    return i < n % 4 ? kRoundedOnceUlps : kLnUlps;
}

// Fails once, at the first of the n logarithms out of x by ln further from
// the exact value than its bound.
void expectLnWithinBounds(LnFunction ln, const float* x, const float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double error = test::ulpDistance(out[i], std::log((long double)x[i]));
        if (error > lnUlps(ln, i, n)) {
            ADD_FAILURE() << "ln " << x[i] << ": " << error << " ulp, element " << i << " of " << n;
            return;
        }
    }
}

// The worst inputs of either form inside a group, in the in-place form's
// two-pass bulk and its last groups, and as vectorLn's first elements.
TEST(VectorLnTest, WorstInputs) {
    for (LnFunction ln : kLnFunctions) {
        for (float x : {kLnWorst, kLnInPlaceWorst}) {
            for (std::int32_t n : {4, 5, 37}) {
                FloatBuffer out(n);
                const std::vector<float> in(n, x);
                ln(in.data(), out.data(), n);
                expectLnWithinBounds(ln, in.data(), out.data(), n);
            }
        }
    }
}

TEST(VectorLnTest, SpecialValuesAndStatus) {
    const struct {
        std::uint32_t in, want;
        std::int32_t status;
    } cases[] = {
        {0, 0xFF800000, kLnOfZero},
        {0x80000000, kNegQuiet, kLnOfNegative},
        {bitsOf(-1.0f), kNegQuiet, kLnOfNegative},
        {kNegQuiet, kNegQuiet, kLnOfNegative},
        {kPlusInf, kPlusInf, 0},
        {kQuiet, kQuiet, 0},
        {0x7F800001, kPlusInf, 0},
        {bitsOf(1.0f), 0, 0},
    };
    for (LnFunction ln : kLnFunctions) {
        for (const auto& c : cases) {
            for (std::int32_t n : {1, 4, 5}) {
                // The case at the start of n values of 2: a last element
                // when n is 1 or 5, in a group when n is 4.
                std::vector<float> in(n, 2.0f), out(n);
                in[0] = fromBits(c.in);
                EXPECT_EQ(ln(in.data(), out.data(), n), c.status) << std::hex << c.in << " n " << n;
                EXPECT_EQ(bitsOf(out[0]), c.want) << std::hex << c.in << " n " << n;
            }
        }
    }
}

// The status is that of the lowest-index zero or negative element.
TEST(VectorLnTest, StatusOfTheFirstInvalidElement) {
    const float e = 2.71828183f;
    const struct {
        std::vector<float> in;
        std::int32_t status;
    } cases[] = {
        {{1, e, 0, -1}, kLnOfZero},
        {{1, 1, -1, 0}, kLnOfNegative},
        {{-2, 1, 1, 1, 0}, kLnOfNegative},
        {{0, 1, 1, 1, -2}, kLnOfZero},
        {std::vector<float>(40, 3.0f), 0},
    };
    for (LnFunction ln : kLnFunctions) {
        for (const auto& c : cases) {
            std::vector<float> out(c.in.size());
            EXPECT_EQ(ln(c.in.data(), out.data(), std::int32_t(c.in.size())), c.status);
        }
    }
    std::vector<float> big(100, 5.0f), out(100);
    big[61] = -0.0f;
    big[70] = 0.0f;
    for (LnFunction ln : kLnFunctions)
        EXPECT_EQ(ln(big.data(), out.data(), 100), kLnOfNegative);
}

// Positive floats spread over every binade, subnormals included, against the
// extended logarithm; every length's tail and every alignment of the in-place form.
TEST(VectorLnTest, AccuracyOverEveryBinade) {
    const std::int32_t n = 65536 + 3;
    std::vector<float> in(n);
    for (std::int32_t i = 0; i < n; ++i)
        in[i] = fromBits(1 + std::uint32_t((0x7F7FFFFFull * i) / (n - 1)));
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (LnFunction ln : kLnFunctions) {
            FloatBuffer out(n - offset, offset);
            const std::size_t count = n - offset;
            EXPECT_EQ(ln(in.data() + offset, out.data(), std::int32_t(count)), 0);
            expectLnWithinBounds(ln, in.data() + offset, out.data(), count);
            EXPECT_TRUE(out.canariesIntact());
        }
    }
}

const float kPi = 3.14159274f, kHalfPi = 1.57079637f;

std::vector<float> phases(const std::vector<float>& in) {
    std::vector<float> out(in.size() / 2);
    vectorPhase(in.data(), out.data(), std::int32_t(out.size()));
    return out;
}

// The table for zeros, infinities and NaNs: a row for each pair of kinds of
// operand (+0, -0, positive, negative, +∞, -∞, NaN) with a zero real part
// or an infinite or NaN operand.
struct PhaseCase {
    float re, im;
    std::uint32_t want;
};

const float kInf = INFINITY;
const float kNanA = fromBits(0xFFC01234), kNanB = fromBits(0x7FC05678);

const PhaseCase kPhaseCases[] = {
    {-0.0f, 0.0f, bitsOf(kPi)},          {-0.0f, -0.0f, bitsOf(-kPi)},
    {0.0f, 0.0f, 0},                     {0.0f, -0.0f, 0},
    {0.0f, kNanA, 0x7FC01234},           {-0.0f, 5.0f, bitsOf(kHalfPi)},
    {0.0f, -kInf, bitsOf(-kHalfPi)},     {kNanB, 1.0f, 0x7FC05678},
    {kNanA, kNanB, 0x7FC01234},          {-kInf, 2.0f, bitsOf(kPi)},
    {-kInf, -2.0f, bitsOf(-kPi)},        {-kInf, kInf, bitsOf(2.3561945f)},
    {-kInf, -kInf, bitsOf(-2.3561945f)}, {kInf, -1.0f, 0},
    {kInf, 1e30f, 0},                    {kInf, -kInf, bitsOf(-0.785398185f)},
    {kInf, kNanA, 0x7FC01234},           {-3.0f, kInf, bitsOf(kHalfPi)},
    {2.0f, -kInf, bitsOf(-kHalfPi)},     {2.0f, kNanB, 0x7FC05678},
    {0.0f, 3.0f, bitsOf(kHalfPi)},       {0.0f, -1e-40f, bitsOf(-kHalfPi)},
    {0.0f, kInf, bitsOf(kHalfPi)},       {-0.0f, -7.0f, bitsOf(-kHalfPi)},
    {-0.0f, kInf, bitsOf(kHalfPi)},      {-0.0f, -kInf, bitsOf(-kHalfPi)},
    {-0.0f, kNanB, 0x7FC05678},          {kInf, 0.0f, 0},
    {kInf, -0.0f, 0},                    {kInf, kInf, bitsOf(0.785398185f)},
    {-kInf, 0.0f, bitsOf(kPi)},          {-kInf, -0.0f, bitsOf(-kPi)},
    {-kInf, kNanB, 0x7FC05678},          {kNanB, 0.0f, 0x7FC05678},
    {kNanA, -0.0f, 0x7FC01234},          {kNanB, -4.0f, 0x7FC05678},
    {kNanA, kInf, 0x7FC01234},           {kNanB, -kInf, 0x7FC05678},
    {1e-40f, kInf, bitsOf(kHalfPi)},     {-5.0f, -kInf, bitsOf(-kHalfPi)},
    {-1.0f, kNanA, 0x7FC01234},
};

enum class OperandKind { kPlusZero, kMinusZero, kPositive, kNegative, kPlusInfinity, kMinusInfinity, kNaN };

OperandKind kindOf(float v) {
    if (std::isnan(v))
        return OperandKind::kNaN;
    if (std::isinf(v))
        return v > 0 ? OperandKind::kPlusInfinity : OperandKind::kMinusInfinity;
    if (v == 0)
        return std::signbit(v) ? OperandKind::kMinusZero : OperandKind::kPlusZero;
    return v > 0 ? OperandKind::kPositive : OperandKind::kNegative;
}

// The result the table gives (re, im): that of the row with the same kinds
// of operand; where the row gives a NaN, the same operand's NaN, sign cleared.
std::uint32_t phaseFromTable(float re, float im) {
    for (const auto& c : kPhaseCases) {
        if (kindOf(c.re) != kindOf(re) || kindOf(c.im) != kindOf(im))
            continue;
        if (!std::isnan(fromBits(c.want)))
            return c.want;
        const bool fromRe = c.want == (bitsOf(c.re) & 0x7FFFFFFF);
        return bitsOf(fromRe ? re : im) & 0x7FFFFFFF;
    }
    ADD_FAILURE() << "no row of the table for " << re << ", " << im;
    return 0;
}

// Each case alone (a last element) and inside a group of ordinary values.
TEST(VectorPhaseTest, SpecialValueTable) {
    for (const auto& c : kPhaseCases) {
        EXPECT_EQ(bitsOf(phases({c.re, c.im})[0]), c.want) << c.re << ", " << c.im;
        EXPECT_EQ(bitsOf(phases({1, 1, c.re, c.im, 2, -1, -1, 0})[1]), c.want) << c.re << ", " << c.im;
    }
}

TEST(VectorPhaseTest, OrdinaryAndTinyValues) {
    const struct {
        float re, im;
    } cases[] = {
        {1, 1}, {-1, 1}, {-1, -1}, {0, 2}, {1e-40f, 1}, {1e-40f, 0}, {-1e-40f, -3e-41f}, {2e36f, -1},
        {1e-30f, 1e30f},
    };
    for (std::size_t count = 1; count <= 9; ++count) {
        std::vector<float> in;
        for (std::size_t k = 0; k < count; ++k)
            in.insert(in.end(), {cases[k].re, cases[k].im});
        const auto out = phases(in);
        for (std::size_t k = 0; k < count; ++k)
            EXPECT_LE(test::ulpDistance(out[k], std::atan2((long double)cases[k].im, (long double)cases[k].re)),
                      kPhaseUlps)
                << cases[k].re << ", " << cases[k].im;
    }
}

// The worst pairs found: each inside a group of four and as a last value,
// which goes through the same formula.
TEST(VectorPhaseTest, WorstInputs) {
    const struct {
        float re, im;
    } cases[] = {{917231424.0f, 230421392.0f}, {0.346677065f, -0.183745027f}, {2.64466336e-14f, 3.94153229e-16f}};
    for (const auto& [re, im] : cases) {
        const auto out = phases({re, im, re, im, re, im, re, im, re, im});
        for (float phi : out)
            EXPECT_LE(test::ulpDistance(phi, std::atan2((long double)im, (long double)re)), kPhaseUlps) << re << ", " << im;
    }
}

TEST(VectorPhaseTest, AccuracyAroundTheCircle) {
    const std::int32_t n = 65536 + 3;
    std::vector<float> in(2 * std::size_t(n));
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f), scale(-30.0f, 30.0f);
    for (std::int32_t k = 0; k < n; ++k) {
        const float r = std::exp2(scale(gen)), a = angle(gen);
        in[2 * k] = r * std::cos(a);
        in[2 * k + 1] = r * std::sin(a);
    }
    const auto out = phases(in);
    double worst = 0;
    for (std::int32_t k = 0; k < n; ++k)
        worst = std::max(worst, test::ulpDistance(out[k], std::atan2((long double)in[2 * k + 1], (long double)in[2 * k])));
    EXPECT_LE(worst, kPhaseUlps);
}

// Short lengths (every tail), lengths around the in-place logarithm's
// two-pass bulk, every float offset: ordinary values within the error
// bounds, special values mixed in with the results of their rules, the
// logarithm's status that of its first invalid element, nothing written
// outside the output.
const std::int32_t kSweepLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 31, 32, 33, 40, 47};

std::vector<float> mixed(std::size_t count, std::uint32_t seed, float low, float high,
                         const std::vector<float>& specials) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> ordinary(low, high);
    std::vector<float> out(count);
    for (auto& v : out)
        v = gen() % 3 == 0 ? specials[gen() % specials.size()] : ordinary(gen);
    return out;
}

TEST(VectorMathSweepTest, ExpOverLengthsAndOffsets) {
    const std::vector<float> specials = {0.0f, -0.0f, INFINITY, -INFINITY, fromBits(kQuiet), fromBits(kNegQuiet),
                                         fromBits(0x7F800001), fromBits(0xFF800001), 88.0f, 87.0999985f,
                                         -87.3365021f, -100.0f, 1e-40f};
    for (bool second : {false, true}) {
        for (std::int32_t n : kSweepLengths) {
            for (std::size_t offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(std::string(second ? "vectorExp2" : "vectorExp") + " n " + std::to_string(n) +
                             " offset " + std::to_string(offset));
                const auto x = mixed(n, 31 * n + offset, -20, 20, specials);
                FloatBuffer in(n, offset), out(n, (offset + 1) % 4);
                in.fill(x);
                (second ? vectorExp2 : vectorExp)(in.data(), out.data(), n);
                for (std::int32_t i = 0; i < n; ++i) {
                    const bool grouped = i < n - n % 4;
                    if (std::isfinite(x[i]) && x[i] > -87.3365021f && x[i] < 87.0999985f) {
                        EXPECT_LE(test::ulpDistance(out[i], std::exp((long double)x[i])),
                                  grouped ? kExpUlps : kRoundedOnceUlps)
                            << x[i];
                        continue;
                    }
                    const ExpCase* c = expCaseOf(x[i]);
                    ASSERT_NE(c, nullptr) << std::hex << bitsOf(x[i]);
                    const std::uint32_t want = !grouped ? c->alone : second ? c->group2 : c->group;
                    EXPECT_PRED2(matchesExpCase, bitsOf(out[i]), want) << "element " << i << " " << std::hex << bitsOf(x[i]);
                }
                EXPECT_TRUE(out.canariesIntact());
            }
        }
    }
}

const std::vector<float> kLnSpecials = {0.0f, -0.0f, -1.0f, INFINITY, fromBits(kQuiet), fromBits(kNegQuiet),
                                        fromBits(0x7F800001), 1e-40f, 1.4e-45f, FLT_MAX};

// The logarithms of x by the rules for special values and within the bounds
// of ln for the others, and the status of the first zero or negative element.
void expectLogarithms(LnFunction ln, const std::vector<float>& x, const std::vector<float>& out,
                      std::int32_t status) {
    std::int32_t want = 0;
    for (std::size_t i = x.size(); i-- > 0;) {
        const std::uint32_t b = bitsOf(x[i]);
        if (b == 0 || (b & 0x80000000))
            want = b == 0 ? kLnOfZero : kLnOfNegative;
    }
    EXPECT_EQ(status, want);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint32_t b = bitsOf(x[i]);
        if (b == 0) {
            EXPECT_EQ(bitsOf(out[i]), 0xFF800000u) << i;
        } else if (b & 0x80000000) {
            EXPECT_EQ(bitsOf(out[i]), kNegQuiet) << i;
        } else if (b >= kPlusInf) {
            EXPECT_EQ(bitsOf(out[i]), (b & 0x00400000) ? kQuiet : kPlusInf) << i;
        } else {
            EXPECT_LE(test::ulpDistance(out[i], std::log((long double)x[i])), lnUlps(ln, i, x.size())) << x[i];
        }
    }
}

TEST(VectorMathSweepTest, LnOverLengthsAndOffsets) {
    for (LnFunction ln : kLnFunctions) {
        for (std::int32_t n : kSweepLengths) {
            for (std::size_t offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset));
                const auto x = mixed(n, 17 * n + offset, 1e-3f, 1e3f, kLnSpecials);
                FloatBuffer in(n, offset), out(n, (offset + 1) % 4);
                in.fill(x);
                const std::int32_t status = ln(in.data(), out.data(), n);
                expectLogarithms(ln, x, out.values(), status);
                EXPECT_TRUE(out.canariesIntact());
            }
        }
    }
}

// Data a byte or three past a float boundary never reaches a 16-byte
// boundary: the in-place logarithm takes it element by element to its end
// and writes nothing past it.
TEST(VectorMathSweepTest, LnInPlaceOffTheFloatGrid) {
    for (std::int32_t n : {32, 33, 47}) {
        for (std::size_t byteOffset : {1, 2, 3}) {
            SCOPED_TRACE("n " + std::to_string(n) + " byte offset " + std::to_string(byteOffset));
            const auto x = mixed(n, 23 * n + byteOffset, 1e-3f, 1e3f, kLnSpecials);
            FloatBuffer buffer(n + 1);
            unsigned char* bytes = reinterpret_cast<unsigned char*>(buffer.data()) + byteOffset;
            std::memcpy(bytes, x.data(), sizeof(float) * n);
            std::vector<std::uint64_t> scratch(std::size_t(n) + 2);
            const std::int32_t status = vectorLnInPlace(reinterpret_cast<float*>(bytes), n, scratch.data());
            std::vector<float> out(n);
            std::memcpy(out.data(), bytes, sizeof(float) * n);
            expectLogarithms(lnInPlaceCopy, x, out, status);
            EXPECT_TRUE(buffer.canariesIntact());
        }
    }
}

TEST(VectorMathSweepTest, PhaseOverLengthsAndOffsets) {
    const std::vector<float> specials = {0.0f, -0.0f, INFINITY, -INFINITY, fromBits(kQuiet), fromBits(kNegQuiet), 1e-40f};
    for (std::int32_t n : kSweepLengths) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset));
            const auto z = mixed(2 * std::size_t(n), 13 * n + offset, -50, 50, specials);
            FloatBuffer in(2 * n, offset), out(n, (offset + 1) % 4);
            in.fill(z);
            vectorPhase(in.data(), out.data(), n);
            for (std::int32_t k = 0; k < n; ++k) {
                const float re = z[2 * k], im = z[2 * k + 1];
                if (re == 0 || !std::isfinite(re) || !std::isfinite(im)) {
                    EXPECT_EQ(bitsOf(out[k]), phaseFromTable(re, im)) << re << ", " << im;
                    continue;
                }
                EXPECT_LE(test::ulpDistance(out[k], std::atan2((long double)im, (long double)re)), kPhaseUlps)
                    << re << ", " << im;
            }
            EXPECT_TRUE(out.canariesIntact());
        }
    }
}

}  // namespace
}  // namespace HV::DSP
