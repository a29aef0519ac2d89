// Small helpers the vector kernels (and their tests) share: float bit
// patterns and SSE lane selection.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace HV::DSP::simd {

inline float floatOfBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline std::uint32_t bitsOfFloat(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

inline bool isAligned16(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

// Lanes of ifSet where mask is set, of ifClear elsewhere.
inline __m128 select(__m128 mask, __m128 ifSet, __m128 ifClear) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// result with the lanes named by the bits of lanes replaced by exact(x, y)
// of the same lanes of x and y: the vector formula's rare cases done singly.
template <class Exact>
__m128 patchLanes(__m128 result, int lanes, __m128 x, __m128 y, Exact exact) {
    if (lanes == 0)
        return result;
    alignas(16) float out[4], a[4], b[4];
    _mm_store_ps(out, result);
    _mm_store_ps(a, x);
    _mm_store_ps(b, y);
    for (int k = 0; k < 4; ++k) {
        if (lanes & (1 << k))
            out[k] = exact(a[k], b[k]);
    }
    return _mm_load_ps(out);
}

}  // namespace HV::DSP::simd
