// Index arithmetic the FFT engines and the bit-reversal permutations share.
#pragma once

#include <cstdint>

namespace HV::DSP::fftIndex {

// The fewest bits that count n values (log2 n for a power of two); 0 for n <= 1.
inline int log2Of(int n) {
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

// The low `bits` bits of j in reverse order.
inline std::uint32_t reverseBits(std::uint32_t j, int bits) {
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b, j >>= 1)
        r = (r << 1) | (j & 1);
    return r;
}

}  // namespace HV::DSP::fftIndex
