// Complex and real FFTs of 64 to 65,536 points: the dsp engines against FFTW 3
// in single precision (FFTW_MEASURE plans, made before timing) in the same
// run. Complex: the third-generation out-of-place engine (natural order in,
// interleaved out) and the second-generation in-place engine (bit-reversed
// in, interleaved out) beside FFTW's out-of-place plan. Real: the complex
// engine over N/2 points followed by the forward split step, beside FFTW's
// real-to-complex plan. Time per transform; items per second count points.
//
//   bench_fft
//   bench_fft --benchmark_filter=Real
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>

#include "dsp/ComplexFft.h"
#include "dsp/FftPermutations.h"

namespace {

using namespace HV::DSP;

constexpr int kSmallest = 64;
constexpr int kLargest = 65536;

AlignedFloats randomFloats(std::size_t count) {
    AlignedFloats values(count);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1, 1);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = dist(gen);
    return values;
}

void finish(benchmark::State& state, int n) {
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ComplexDspCopy3(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto in = randomFloats(2 * std::size_t(n));
    AlignedFloats out(2 * std::size_t(n)), work(2 * std::size_t(n));
    const auto twiddles = buildTwiddleTable(FftGeneration::kThird, n);
    const auto index = buildIndexTable(n);
    for (auto _ : state) {
        complexFftForwardCopy3(in.data(), out.data(), n, twiddles.data(), index.data(), work.data());
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, n);
}

void BM_ComplexDspInPlace2(benchmark::State& state) {
    const int n = int(state.range(0));
    const auto in = randomFloats(2 * std::size_t(n));
    AlignedFloats data(2 * std::size_t(n)), work(2 * std::size_t(n));
    const auto twiddles = buildTwiddleTable(FftGeneration::kSecond, n);
    for (auto _ : state) {
        // The input is rewritten each time: an in-place transform consumes it.
        std::memcpy(data.data(), in.data(), sizeof(float) * 2 * n);
        complexFftForward2(data.data(), n, twiddles.data(), work.data(), kInterleaved);
        benchmark::DoNotOptimize(data.data());
    }
    finish(state, n);
}

// Fills a plan's input (after planning: FFTW_MEASURE overwrites the arrays),
// times the plan, then frees it and its arrays.
void timeFftw(benchmark::State& state, int n, fftwf_plan plan, float* in, std::size_t inputFloats,
              void* out) {
    const auto values = randomFloats(inputFloats);
    std::memcpy(in, values.data(), sizeof(float) * inputFloats);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    finish(state, n);
}

void BM_ComplexFftw(benchmark::State& state) {
    const int n = int(state.range(0));
    auto* in = fftwf_alloc_complex(n);
    auto* out = fftwf_alloc_complex(n);
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    timeFftw(state, n, plan, reinterpret_cast<float*>(in), 2 * std::size_t(n), out);
}

// A real signal of N points is the complex signal of its N/2 pairs: the
// complex FFT of that, then the split step, then X0 and X(N/2) packed into
// the first element.
void BM_RealDsp(benchmark::State& state) {
    const int n = int(state.range(0)), m = n / 2;
    const auto in = randomFloats(std::size_t(n));
    AlignedFloats out{std::size_t(n)}, work{std::size_t(n)};
    const auto twiddles = buildTwiddleTable(FftGeneration::kThird, m);
    const auto index = buildIndexTable(m);
    const auto split = buildSplitTable(SplitTable::kB, m);
    for (auto _ : state) {
        complexFftForwardCopy3(in.data(), out.data(), m, twiddles.data(), index.data(), work.data());
        realFftSplit(out.data(), m, kSplitForward, split.data());
        const float re = out[0], im = out[1];
        out[0] = re + im;
        out[1] = re - im;
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, n);
}

void BM_RealFftw(benchmark::State& state) {
    const int n = int(state.range(0));
    float* in = fftwf_alloc_real(n);
    auto* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    timeFftw(state, n, plan, in, std::size_t(n), out);
}

BENCHMARK(BM_ComplexDspCopy3)->RangeMultiplier(2)->Range(kSmallest, kLargest);
BENCHMARK(BM_ComplexDspInPlace2)->RangeMultiplier(2)->Range(kSmallest, kLargest);
BENCHMARK(BM_ComplexFftw)->RangeMultiplier(2)->Range(kSmallest, kLargest);
BENCHMARK(BM_RealDsp)->RangeMultiplier(2)->Range(kSmallest, kLargest);
BENCHMARK(BM_RealFftw)->RangeMultiplier(2)->Range(kSmallest, kLargest);

}  // namespace
