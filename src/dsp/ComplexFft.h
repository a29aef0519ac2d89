// Complex FFT engines (decimation in time, single precision, no scaling) and
// the building blocks of transforms split into rows and columns.
//
// Forward engines use the exponent -2πi/L, inverse engines +2πi/L with the
// same tables. Arrays are interleaved (real, imaginary) unless said
// otherwise. The working format, "blocked split", cuts an array into blocks
// of four complex values, each stored as its four real parts and then its
// four imaginary parts (32 bytes, 16-byte aligned). Counts are in complex
// values.
//
// Sizes are a precondition the engines do not check (asserted in debug
// builds): first generation 8 to 512 with log2 n odd, 16 to 1024 with log2 n
// even; second generation in place 32 and up, out of place 8 and up; third
// generation in place 16 and up, out of place 8 and up. Every size in range
// writes its result where the interface says: out of place interleaved in
// natural order in out; in place into data, interleaved exactly when the
// flag is kInterleaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace HV::DSP {

// Floats on a 64-byte boundary: twiddle tables and work buffers.
class AlignedFloats {
public:
    AlignedFloats() = default;
    explicit AlignedFloats(std::size_t count);
    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    std::size_t size() const { return count_; }
    float& operator[](std::size_t i) { return data_[i]; }
    float operator[](std::size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], Free> data_;
    std::size_t count_ = 0;
};

enum class FftGeneration { kFirst = 1, kSecond = 2, kThird = 3 };
enum class FftPlacement { kInPlace, kOutOfPlace };

// Whether an engine of this generation and placement takes n.
bool fftSizeSupported(FftGeneration generation, FftPlacement placement, int n);

// Twiddle table of an engine: radix-4 records of 96 bytes (for butterflies
// j = 4t to 4t + 3 of a pass of length L, W = e^(-2πi/L): Re W^j, Im W^j,
// Re W^2j, Im W^2j, Re W^3j, Im W^3j, four values each) for the passes in
// the order they run. First and second generation: L = 32, 128, ... when
// log2 n is odd, L = 16, 64, ... when even, each up to n. Third generation:
// L = 16, 64, ... up to the largest power of four not above n, then, when
// log2 n is odd, n/8 radix-2 records of 32 bytes (Re W^j, Im W^j for four
// consecutive j, W = e^(-2πi/n)).
AlignedFloats buildTwiddleTable(FftGeneration generation, int n);
// n/4 + 1 words: word k = 2·rev(4k), the float offset of the input that
// belongs at position 4k of the bit-reversed order; then 0.
std::vector<std::int32_t> buildIndexTable(int n);
// Radix-2 records for j = 0 to count - 1 of W = e^(-2πi/length).
AlignedFloats buildRadix2Records(int length, int count);
// The radix-4 records of one pass of length L.
AlignedFloats buildRadix4Records(int length);

constexpr std::int32_t kInterleaved = 1;

// In place: data holds its n values in bit-reversed order and becomes their
// transform; the work buffer (16-byte aligned, n complex values) is used
// when data is not 16-byte aligned.
void complexFftForward(float* data, int n, const float* twiddles, float* work, std::int32_t flag);
void complexFftInverse(float* data, int n, const float* twiddles, float* work, std::int32_t flag);
void complexFftForward2(float* data, int n, const float* twiddles, float* work, std::int32_t flag);
void complexFftInverse2(float* data, int n, const float* twiddles, float* work, std::int32_t flag);
void complexFftForward3(float* data, int n, const float* twiddles, float* work, std::int32_t flag);
void complexFftInverse3(float* data, int n, const float* twiddles, float* work, std::int32_t flag);

// Out of place: out = transform of in (natural order), interleaved; the work
// buffer is used when out is not 16-byte aligned or is in itself.
void complexFftForwardCopy(const float* in, float* out, int n, const float* twiddles,
                           const std::int32_t* indexTable, float* work);
void complexFftInverseCopy(const float* in, float* out, int n, const float* twiddles,
                           const std::int32_t* indexTable, float* work);
void complexFftForwardCopy2(const float* in, float* out, int n, const float* twiddles,
                            const std::int32_t* indexTable, float* work);
void complexFftInverseCopy2(const float* in, float* out, int n, const float* twiddles,
                            const std::int32_t* indexTable, float* work);
void complexFftForwardCopy3(const float* in, float* out, int n, const float* twiddles,
                            const std::int32_t* indexTable, float* work);
void complexFftInverseCopy3(const float* in, float* out, int n, const float* twiddles,
                            const std::int32_t* indexTable, float* work);

// Building blocks, on blocked-split data unless said otherwise.
constexpr std::int32_t kTwiddleForward = 1;

// For k < count and r < 4: dst[r·count + k] (interleaved) = t · element r of
// the block at src + k·stride, t = element r of radix-2 record k (its
// conjugate unless direction is kTwiddleForward); count a multiple of 4.
void twiddleTransposeColumns(const float* src, float* dst, const float* records,
                             std::int32_t direction, int stride, int count);
// src holds four interleaved rows of count values (row r at src + r·count);
// column c goes to dst + c·stride as one blocked-split block, or as four
// interleaved values when format is kInterleaved.
void transposeRowsToColumns(float* dst, const float* src, int stride, int count,
                            std::int32_t format);
// Row r (len values at src + r·stride) copied to dst + r·len; len a multiple of 8.
void gatherRows(const float* src, float* dst, int stride, int rows, int len);
// src + r·len copied to dst + r·stride; kInterleaved turns each block into
// four interleaved values.
void scatterRows(float* dst, const float* src, int stride, int rows, int len, std::int32_t format);
// One radix-4 pass over groups of 4Q values; every group reads the same Q/4
// radix-4 records. 16-byte-aligned arrays.
void radix4Pass(const float* src, float* dst, int q, int groups, const float* records);
void radix4PassInverse(const float* src, float* dst, int q, int groups, const float* records);
// For each group of 2H values and j < H: dst[j] = a + W^j·b, dst[j + H] =
// a - W^j·b with a = src[j], b = src[j + H]; every group reads the same H/4
// radix-2 records. 16-byte-aligned arrays.
void radix2Pass(const float* src, float* dst, int h, int groups, const float* records);
void radix2PassInverse(const float* src, float* dst, int h, int groups, const float* records);
// In place over n values (n a multiple of 16), j < n/2: data[j] = a + Tj·b,
// data[j + n/2] = a - Tj·b, Tj = W^j from the n/16 records for j < n/4 and
// -i·W^(j - n/4) above; kInterleaved leaves the result interleaved.
void finalRadix2Pass(float* data, int n, const float* records, std::int32_t format);
void finalRadix2PassInverse(float* data, int n, const float* records, std::int32_t format);

}  // namespace HV::DSP
