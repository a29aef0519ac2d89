// What the signal-kernel tests share: a double-precision reference FFT and a
// naive DFT to check it, bit reversal by its definition, float buffers that
// start at a chosen offset from a 64-byte boundary with canaries around them,
// random data and distances in units in the last place.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace HV::DSP::test {

using Complex = std::complex<double>;

// X[k] = sum x[j]·e^(sign·2πi·jk/n) by the definition, O(n²).
std::vector<Complex> naiveDft(const std::vector<Complex>& x, int sign = -1);
// The same transform in O(n log n) (radix 2, n a power of two).
std::vector<Complex> referenceFft(const std::vector<Complex>& x, int sign = -1);

// rev(j) over log2(n) bits.
std::uint32_t bitReverse(std::uint32_t j, int n);

// Interleaved floats from complex values and back.
std::vector<Complex> toComplex(const float* interleaved, int n);
std::vector<Complex> toComplex(const std::vector<float>& interleaved);

// Root-mean-square distance of got from want, relative to want's RMS.
double relativeRms(const std::vector<Complex>& got, const std::vector<Complex>& want);

std::vector<float> randomFloats(std::size_t count, std::uint32_t seed, float low = -1.0f,
                                float high = 1.0f);

float fromBits(std::uint32_t bits);
std::uint32_t bitsOf(float value);

// Distance in units in the last place of single precision between a float and
// an exact value; 0 when both are the same infinity or both NaN.
double ulpDistance(float got, long double want);

// count floats starting offsetFloats floats past a 64-byte boundary, with 16
// canary floats on both sides.
class FloatBuffer {
public:
    FloatBuffer(std::size_t count, std::size_t offsetFloats = 0);
    float* data() { return data_; }
    std::size_t size() const { return count_; }
    float& operator[](std::size_t i) { return data_[i]; }
    void fill(const std::vector<float>& values);
    std::vector<float> values() const { return std::vector<float>(data_, data_ + count_); }
    // True while no canary was overwritten.
    bool canariesIntact() const;

private:
    static constexpr std::size_t kCanaries = 16;
    std::unique_ptr<float[]> storage_;
    float* data_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace HV::DSP::test
