/*
 * Implements the shared test helpers: a naive DFT and a radix-2 reference FFT with angles in long
 * double, bit reversal, interleaved-to-complex conversion, relative RMS, seeded random floats,
 * distances in units in the last place, and FloatBuffer. FloatBuffer aligns its data and surrounds
 * it with canary floats, so that canariesIntact can detect writes outside the data.
 */
#include "dsp/DspTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/SimdLanes.h"

namespace HV::DSP::test {

namespace {
constexpr std::uint32_t kCanaryBits = 0x7FA5A5A5;  // a signalling NaN no kernel makes
}

std::vector<Complex> naiveDft(const std::vector<Complex>& x, int sign) {
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        Complex sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const long double angle = sign * 2.0L * 3.14159265358979323846264338327950288L *
                                      static_cast<long double>((j * k) % n) / n;
            sum += x[j] * Complex(double(std::cos(angle)), double(std::sin(angle)));
        }
        out[k] = sum;
    }
    return out;
}

std::uint32_t bitReverse(std::uint32_t j, int n) {
    std::uint32_t r = 0;
    // Runs log2(n) times. For n = 8 and j = 1, r goes 1, 2, 4. For n = 1 the loop does not run and
    // the result is 0.
    for (int bit = 1; bit < n; bit <<= 1) {
        r = (r << 1) | (j & 1);
        j >>= 1;
    }
    return r;
}

std::vector<Complex> referenceFft(const std::vector<Complex>& x, int sign) {
    const int n = int(x.size());
    std::vector<Complex> a(n);
    for (int j = 0; j < n; ++j)
        a[bitReverse(j, n)] = x[j];
    // Each pass computes one twiddle per j and applies it across every block of length len.
    for (int len = 2; len <= n; len <<= 1) {
        for (int j = 0; j < len / 2; ++j) {
            const long double angle = sign * 2.0L * 3.14159265358979323846264338327950288L * j / len;
            const Complex w(double(std::cos(angle)), double(std::sin(angle)));
            for (int start = 0; start < n; start += len) {
                const Complex u = a[start + j], v = w * a[start + j + len / 2];
                a[start + j] = u + v;
                a[start + j + len / 2] = u - v;
            }
        }
    }
    return a;
}

std::vector<Complex> toComplex(const float* interleaved, int n) {
    std::vector<Complex> out(n);
    for (int k = 0; k < n; ++k)
        out[k] = Complex(interleaved[2 * k], interleaved[2 * k + 1]);
    return out;
}

std::vector<Complex> toComplex(const std::vector<float>& interleaved) {
    // Reads size/2 pairs, so an odd trailing float is ignored.
    return toComplex(interleaved.data(), int(interleaved.size() / 2));
}

double relativeRms(const std::vector<Complex>& got, const std::vector<Complex>& want) {
    double err = 0, ref = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        err += std::norm(got[k] - want[k]);
        ref += std::norm(want[k]);
    }
    // When want is all zero, this returns the square root of the summed squared error, an absolute
    // measure. got must have at least want.size() entries.
    return ref == 0 ? std::sqrt(err) : std::sqrt(err / ref);
}

std::vector<float> randomFloats(std::size_t count, std::uint32_t seed, float low, float high) {
    // The same seed gives the same sequence on a given standard library.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> out(count);
    for (auto& v : out)
        v = dist(gen);
    return out;
}

float fromBits(std::uint32_t bits) {
    return simd::floatOfBits(bits);
}

std::uint32_t bitsOf(float value) {
    return simd::bitsOfFloat(value);
}

double ulpDistance(float got, long double want) {
    if (std::isnan(got) && std::isnan(want))
        return 0;
    // A value beyond the float range rounds to infinity.
    if (std::isinf(float(want)) || std::isinf(got))
        return got == float(want) ? 0 : std::numeric_limits<double>::infinity();
    // One ulp of the float nearest to want (at least the smallest subnormal).
    const float near = float(want);
    const long double a = std::fabs((long double)near);
    // The ulp is the gap from |near| up to the next float. For near = 1.0 it is 2^-23. Below the
    // smallest normal float it is the smallest subnormal.
    const long double ulp =
        a < std::numeric_limits<float>::min()
            ? (long double)std::numeric_limits<float>::denorm_min()
            : (long double)std::nextafter(float(a), std::numeric_limits<float>::infinity()) - a;
    return double(std::fabs((long double)got - want) / ulp);
}

FloatBuffer::FloatBuffer(std::size_t count, std::size_t offsetFloats)
    : storage_(new float[count + offsetFloats + 2 * kCanaries + 16]), count_(count) {
    auto address = reinterpret_cast<std::uintptr_t>(storage_.get() + kCanaries);
    // Rounds up past the leading canaries to a 64-byte boundary. This moves the start by at most
    // 15 floats, so at least 16 canaries stay before data_ and at least 16 after data_ + count.
    address = (address + 63) & ~std::uintptr_t(63);
    data_ = reinterpret_cast<float*>(address) + offsetFloats;
    float* begin = storage_.get();
    float* end = storage_.get() + count + offsetFloats + 2 * kCanaries + 16;
    // Fills the whole allocation, including the data area, so data not yet written reads as canary
    // bits.
    for (float* p = begin; p != end; ++p)
        *p = fromBits(kCanaryBits);
}

void FloatBuffer::fill(const std::vector<float>& values) {
    // A shorter vector leaves the remaining floats as canary bits; a longer one is cut off at
    // count.
    const std::size_t count = std::min(values.size(), count_);
    if (count != 0)
        std::memcpy(data_, values.data(), count * sizeof(float));
}

bool FloatBuffer::canariesIntact() const {
    for (std::size_t i = 1; i <= kCanaries; ++i) {
        // Canaries are compared by their bits, because a NaN never compares equal to itself.
        if (bitsOf(data_[-std::ptrdiff_t(i)]) != kCanaryBits ||
            bitsOf(data_[count_ + i - 1]) != kCanaryBits)
            return false;
    }
    return true;
}

}  // namespace HV::DSP::test
