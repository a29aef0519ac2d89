// Each vector kernel of the dsp library against a plain loop that computes
// the same thing, compiled with -O3 (the compiler vectorises what it can),
// over 4,096 elements (in the first-level cache) and 262,144 (1 MB per
// array). Items per second count elements (complex values for the complex
// kernels); the ratio of a kernel's time to its loop's is the measure.
//
//   bench_vector
//   bench_vector --benchmark_filter=divide
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp/VectorKernels.h"
#include "dsp/VectorMath.h"

namespace {

using namespace HV::DSP;

// Arrays of one size: a and b positive (logarithms and divisions stay
// ordinary), x in [-10, 10] for the exponential, unit complex values (so that
// repeated products neither grow nor vanish) and a complex signal.
struct Arrays {
    // Number of elements; the complex arrays hold 2 * n floats, real and imaginary parts
    // interleaved, so n counts complex values for the complex kernels.
    std::int32_t n;
    std::vector<float> a, b, x, out, unit, complex, complexOut;
    std::vector<std::int32_t> words;

    // The generator's fixed seed and the same order of draws for each index make every run see the
    // same data, and the 4,096-element arrays equal the first 4,096 elements of the larger ones.
    explicit Arrays(std::int32_t count)
        : n(count), a(count), b(count), x(count), out(count), unit(2 * count), complex(2 * count),
          complexOut(2 * count), words(count) {
        std::mt19937 gen(5);
        std::uniform_real_distribution<float> positive(0.5f, 2.0f), wide(-10.0f, 10.0f), angle(-3.14f, 3.14f);
        for (std::int32_t i = 0; i < count; ++i) {
            a[i] = positive(gen);
            b[i] = positive(gen);
            x[i] = wide(gen);
            // A random angle becomes a point on the unit circle, so each value in unit has
            // magnitude 1 and the in-place products below keep complexOut's magnitudes across
            // iterations.
            const float phi = angle(gen);
            unit[2 * i] = std::cos(phi);
            unit[2 * i + 1] = std::sin(phi);
            complex[2 * i] = wide(gen);
            complex[2 * i + 1] = wide(gen);
            // words[i] == i, so searching for n - 1 matches only the last element and the search
            // covers the whole array.
            words[i] = i;
        }
    }
};

// The kernel and its loop take the same Arrays, so each side's name picks which body a registered
// benchmark times.
struct Pair {
    const char* name;
    std::function<void(Arrays&)> kernel, loop;
};

// Scale, maxInto and complexMultiply work in place on out or complexOut, so their result carries
// into the next iteration: scale flips the sign each time and leaves the magnitudes unchanged.
const Pair kPairs[] = {
    {"scale", [](Arrays& s) { vectorScale(-1.0f, s.out.data(), s.n); },
     [](Arrays& s) { for (std::int32_t i = 0; i < s.n; ++i) s.out[i] *= -1.0f; }},
    {"thresholdLess", [](Arrays& s) { vectorThresholdLess(s.a.data(), s.out.data(), s.n, 1.0f, 0.0f); },
     [](Arrays& s) { for (std::int32_t i = 0; i < s.n; ++i) s.out[i] = 1.0f <= s.a[i] ? s.a[i] : 0.0f; }},
    {"abs", [](Arrays& s) { vectorAbs(s.x.data(), s.out.data(), s.n); },
     [](Arrays& s) { for (std::int32_t i = 0; i < s.n; ++i) s.out[i] = std::fabs(s.x[i]); }},
    {"max", [](Arrays& s) { vectorMax(s.x.data(), s.n, s.out.data()); },
     [](Arrays& s) {
         // Starting from x[0] needs n of at least 1, which both registered sizes give.
         float m = s.x[0];
         for (std::int32_t i = 1; i < s.n; ++i) m = s.x[i] > m ? s.x[i] : m;
         s.out[0] = m;
     }},
    {"maxInto", [](Arrays& s) { vectorMaxInto(s.x.data(), s.out.data(), s.n); },
     [](Arrays& s) { for (std::int32_t i = 0; i < s.n; ++i) s.out[i] = s.x[i] > s.out[i] ? s.x[i] : s.out[i]; }},
    {"sum", [](Arrays& s) { benchmark::DoNotOptimize(vectorSum(s.x.data(), s.n)); },
     [](Arrays& s) {
         float sum = 0;
         for (std::int32_t i = 0; i < s.n; ++i) sum += s.x[i];
         benchmark::DoNotOptimize(sum);
     }},
    {"stdDev", [](Arrays& s) { vectorStdDev(s.x.data(), s.n, s.out.data()); },
     [](Arrays& s) {
         // Double sums give the sample deviation with n - 1 in the denominator: for n = 2 and x =
         // 1, 3, s1 = 4 and s2 = 10, so (20 - 16) / 2 = 2 and the result is sqrt(2).
         double s1 = 0, s2 = 0;
         for (std::int32_t i = 0; i < s.n; ++i) { s1 += s.x[i]; s2 += double(s.x[i]) * s.x[i]; }
         s.out[0] = float(std::sqrt((s.n * s2 - s1 * s1) / (double(s.n) * (s.n - 1))));
     }},
    {"dot", [](Arrays& s) { vectorDot(s.a.data(), s.b.data(), s.n, s.out.data()); },
     [](Arrays& s) {
         float sum = 0;
         for (std::int32_t i = 0; i < s.n; ++i) sum += s.a[i] * s.b[i];
         s.out[0] = sum;
     }},
    {"complexMultiply", [](Arrays& s) { vectorComplexMultiply(s.unit.data(), s.complexOut.data(), s.n); },
     [](Arrays& s) {
         // Both factors are read before either output is written, so computing complexOut in place
         // still gives the right product.
         for (std::int32_t k = 0; k < s.n; ++k) {
             const float ar = s.unit[2 * k], ai = s.unit[2 * k + 1];
             const float br = s.complexOut[2 * k], bi = s.complexOut[2 * k + 1];
             s.complexOut[2 * k] = ar * br - ai * bi;
             s.complexOut[2 * k + 1] = ar * bi + br * ai;
         }
     }},
    {"magnitude", [](Arrays& s) { vectorMagnitude(s.complex.data(), s.out.data(), s.n); },
     [](Arrays& s) {
         for (std::int32_t k = 0; k < s.n; ++k)
             s.out[k] = std::sqrt(s.complex[2 * k] * s.complex[2 * k] + s.complex[2 * k + 1] * s.complex[2 * k + 1]);
     }},
    {"divide", [](Arrays& s) { benchmark::DoNotOptimize(vectorDivide(s.b.data(), s.a.data(), s.out.data(), s.n)); },
     [](Arrays& s) { for (std::int32_t i = 0; i < s.n; ++i) s.out[i] = s.a[i] / s.b[i]; }},
    {"findInt", [](Arrays& s) { benchmark::DoNotOptimize(vectorFindInt(s.words.data(), s.n, s.n - 1)); },
     [](Arrays& s) {
         // Stays -1 when no element matches.
         std::int32_t found = -1;
         for (std::int32_t i = 0; i < s.n; ++i) if (s.words[i] == s.n - 1) { found = i; break; }
         benchmark::DoNotOptimize(found);
     }},
    {"exp", [](Arrays& s) { vectorExp(s.x.data(), s.out.data(), s.n); },
     [](Arrays& s) { for (std::int32_t i = 0; i < s.n; ++i) s.out[i] = std::exp(s.x[i]); }},
    {"ln", [](Arrays& s) { benchmark::DoNotOptimize(vectorLn(s.a.data(), s.out.data(), s.n)); },
     [](Arrays& s) { for (std::int32_t i = 0; i < s.n; ++i) s.out[i] = std::log(s.a[i]); }},
    {"phase", [](Arrays& s) { vectorPhase(s.complex.data(), s.out.data(), s.n); },
     [](Arrays& s) {
         for (std::int32_t k = 0; k < s.n; ++k) s.out[k] = std::atan2(s.complex[2 * k + 1], s.complex[2 * k]);
     }},
};

// Each run builds its own arrays at the registered size; out starts as a copy of b so the in-place
// kernels begin from positive values, and complexOut as a copy of the complex signal.
void run(benchmark::State& state, const std::function<void(Arrays&)>& body) {
    Arrays arrays(std::int32_t(state.range(0)));
    arrays.out = arrays.b;
    arrays.complexOut = arrays.complex;
    for (auto _ : state) {
        body(arrays);
        // Makes the compiler treat memory as read, so writes into the arrays are not dropped as
        // unused.
        benchmark::ClobberMemory();
    }
    // The count is elements per call times the iterations, which is complex values for the complex
    // kernels.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Registers "name/kernel" and "name/loop" for each pair at each size; capturing body by reference
// holds because it refers to an element of the static kPairs.
const bool kRegistered = [] {
    for (const auto& pair : kPairs) {
        for (const char* side : {"kernel", "loop"}) {
            const auto& body = std::string(side) == "kernel" ? pair.kernel : pair.loop;
            benchmark::RegisterBenchmark((std::string(pair.name) + "/" + side).c_str(),
                                         [&body](benchmark::State& state) { run(state, body); })
                ->Arg(4096)
                ->Arg(262144);
        }
    }
    // The value itself is never read; only the registration its initialiser does matters.
    return true;
}();

}  // namespace
