#include "dsp/RealFftKernels.h"

#include <cassert>

namespace HV::DSP {

std::int32_t nextPowerOfTwo(std::int32_t n) {
    if (n <= 1)
        return 1;
    if (n > (std::int32_t(1) << 30))
        return 0;
    int bits = 0;
    while ((n >> bits) != 0)
        ++bits;
    const std::int32_t low = std::int32_t(1) << (bits - 1);
    return (n == low) ? low : (low << 1);
}

namespace {

// Sums and products are formed in double, and each output is rounded to
// single precision once, when it is stored.
constexpr double kC = 0.70710677f;  // 0x3F3504F3
constexpr double kR = 1.4142135f;   // 0x3FB504F3

enum class Direction { kForward, kInverse };

template <int N>
void forward(const double* x, double* y);

template <>
void forward<1>(const double* x, double* y) {
    y[0] = x[0];
}

template <>
void forward<2>(const double* x, double* y) {
    y[0] = x[0] + x[1];
    y[1] = x[0] - x[1];
}

template <>
void forward<4>(const double* x, double* y) {
    const double a = x[0] + x[2], b = x[1] + x[3];
    y[0] = a + b;
    y[1] = a - b;
    y[2] = x[0] - x[2];
    y[3] = x[3] - x[1];
}

template <>
void forward<8>(const double* x, double* y) {
    const double a = x[0] + x[4], d04 = x[0] - x[4];
    const double b = x[2] + x[6], d26 = x[2] - x[6];
    const double e = x[1] + x[5], d15 = x[1] - x[5];
    const double f = x[3] + x[7], d37 = x[3] - x[7];
    y[0] = (a + b) + (e + f);
    y[1] = (a + b) - (e + f);
    y[4] = a - b;
    y[5] = f - e;
    const double t1 = (d15 - d37) * kC;
    const double t2 = (d15 + d37) * -kC;
    y[2] = d04 + t1;
    y[6] = d04 - t1;
    y[3] = t2 - d26;
    y[7] = d26 + t2;
}

template <int N>
void inverse(const double* x, double* y) {
    // Sizes 1 and 2 are their own inverse (without the division by N).
    forward<N>(x, y);
}

template <>
void inverse<4>(const double* x, double* y) {
    const double sum = x[0] + x[1], diff = x[0] - x[1];
    const double r = 2 * x[2], i = 2 * x[3];
    y[0] = sum + r;
    y[1] = diff - i;
    y[2] = sum - r;
    y[3] = diff + i;
}

template <>
void inverse<8>(const double* x, double* y) {
    const double p = x[0] + x[1] + 2 * x[4], q = x[0] + x[1] - 2 * x[4];
    const double s = x[0] - x[1] - 2 * x[5], u = x[0] - x[1] + 2 * x[5];
    const double g = 2 * (x[2] + x[6]), h = 2 * (x[3] - x[7]);
    const double v = (x[2] - x[6] - (x[3] + x[7])) * kR;
    const double w = (x[2] - x[6] + (x[3] + x[7])) * -kR;
    y[0] = p + g;
    y[4] = p - g;
    y[2] = q - h;
    y[6] = q + h;
    y[1] = s + v;
    y[5] = s - v;
    y[3] = u + w;
    y[7] = u - w;
}

// The scaled kernels scale the inputs in double before the first stage: every
// first-stage sum and difference is then the scaled one, with no rounding to
// single precision in between.
template <int N, Direction D>
void run(const float* in, float* out, double factor) {
    double x[N], y[N];
    for (int i = 0; i < N; ++i)
        x[i] = double(in[i]) * factor;
    if (D == Direction::kForward)
        forward<N>(x, y);
    else
        inverse<N>(x, y);
    for (int i = 0; i < N; ++i)
        out[i] = float(y[i]);
}

// Copy tells the instances apart: each is a function of its own with its own
// address, as the table's sharing pattern wants.
template <int N, Direction D, int Copy>
const float* kernel(const float* in, float* out) {
    if (N == 1) {
        out[0] = in[0];  // a bit copy: NaN payloads and signed zeros kept
        return in;
    }
    run<N, D>(in, out, 1.0);
    return in;
}

template <int N, Direction D, int Copy>
const float* scaledKernel(const float* in, float* out, float factor) {
    run<N, D>(in, out, factor);
    return in;
}

template <int N, Direction D, int Copy>
DspSlot slot() {
    return DspSlot(reinterpret_cast<void (*)()>(&kernel<N, D, Copy>));
}

template <int N, Direction D, int Copy>
DspSlot scaledSlot() {
    return DspSlot(reinterpret_cast<void (*)()>(&scaledKernel<N, D, Copy>));
}

// Group g: direction by g's parity; size 2 copy g / 2 % 2 (and no direction:
// the size-2 transform is its own inverse); size 4 copy g % 4; size 8 copy g.
#define MIRAFOLD_DSP_GROUP(g, D)                                                          \
    slot<1, Direction::kForward, 0>(), slot<2, Direction::kForward, (g) / 2 % 2>(),       \
        slot<4, D, (g) % 4>(), slot<8, D, (g)>(), scaledSlot<1, Direction::kForward, 0>(), \
        scaledSlot<2, Direction::kForward, (g) / 2 % 2>(), scaledSlot<4, D, (g) % 4>(),    \
        scaledSlot<8, D, (g)>()

const char kBadAllocation[] = "bad allocation";

}  // namespace

#define MIRAFOLD_DSP_NPT DspSlot(reinterpret_cast<void (*)()>(&nextPowerOfTwo))

const DspSlot DspKernelTable[kDspTableWords] = {
    // words 0 to 17
    MIRAFOLD_DSP_NPT, DspSlot(kBadAllocation), MIRAFOLD_DSP_NPT, DspSlot(kBadAllocation),
    MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, DspSlot(kBadAllocation), MIRAFOLD_DSP_NPT,
    DspSlot(kBadAllocation), MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT,
    MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT,
    MIRAFOLD_DSP_NPT,
    // words 18 to 23: two version records and the word -1
    DspSlot("2.0.0"), DspSlot("Oct 30 2008"), MIRAFOLD_DSP_NPT, DspSlot("1.5.0"),
    DspSlot("Oct 31 2008"), DspSlot(std::intptr_t(-1)),
    // words 24 to 35
    MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT,
    MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT,
    MIRAFOLD_DSP_NPT, MIRAFOLD_DSP_NPT,
    // words 36 to 99
    MIRAFOLD_DSP_GROUP(0, Direction::kForward), MIRAFOLD_DSP_GROUP(1, Direction::kInverse),
    MIRAFOLD_DSP_GROUP(2, Direction::kForward), MIRAFOLD_DSP_GROUP(3, Direction::kInverse),
    MIRAFOLD_DSP_GROUP(4, Direction::kForward), MIRAFOLD_DSP_GROUP(5, Direction::kInverse),
    MIRAFOLD_DSP_GROUP(6, Direction::kForward), MIRAFOLD_DSP_GROUP(7, Direction::kInverse),
};

#undef MIRAFOLD_DSP_NPT
#undef MIRAFOLD_DSP_GROUP

static_assert(sizeof(DspKernelTable) == kDspTableWords * sizeof(void*),
              "the kernel table has 100 pointer-sized words");

RealKernel dspKernel(int group, int entry) {
    assert(group >= 0 && group < kDspKernelGroups && entry >= 0 && entry < 4);
    return reinterpret_cast<RealKernel>(
        DspKernelTable[kDspFirstKernelWord + group * kDspKernelsPerGroup + entry].fn);
}

ScaledRealKernel dspScaledKernel(int group, int entry) {
    assert(group >= 0 && group < kDspKernelGroups && entry >= 4 && entry < 8);
    return reinterpret_cast<ScaledRealKernel>(
        DspKernelTable[kDspFirstKernelWord + group * kDspKernelsPerGroup + entry].fn);
}

alignas(16) const float kDspConstantVectors[11][4] = {
    {0.0209644325f, -0.14338401f, 0.372034907f, -0.618311226f},
    {0.618311226f, -0.372034907f, 0.14338401f, -0.0209644325f},
    {-0.0291231107f, 0.333310604f, -0.955683768f, 1.57484603f},
    {-1.51671004f, 0.904490769f, -0.383609444f, 0.0756990463f},
    {-0.0316423029f, -0.0795627534f, 0.190996706f, -0.0835108012f},
    {-0.0327611081f, -0.0886107683f, 0.180160433f, -0.061509572f},
    {0.0673809201f, -0.2948502f, 1.18140459f, -1.87302399f},
    {1.14240754f, -0.259358764f, 0.0324850604f, 0.00735966209f},
    {-0.027579939f, 0.184486359f, -0.788752437f, 0.0f},
    {0.788752437f, -0.184486359f, 0.027579939f, -0.000584707654f},
    {0.0f, 0.0f, 0.0f, 1.0f},
};

}  // namespace HV::DSP
