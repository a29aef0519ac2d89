// The smallest real-input discrete Fourier transforms (1, 2, 4 and 8 points),
// the table that holds them in eight groups, nextPowerOfTwo and the block's
// constant vectors.
//
// A real signal of N points has the packed spectrum [X0, X(N/2), Re X1,
// Im X1, ..., Re X(N/2-1), Im X(N/2-1)] with Xk = sum x(n)·e^(-2πi·k·n/N);
// for N = 1 it is [X0] and for N = 2 [X0, X1]. The inverse kernels give
// x(n) = X0 + (-1)^n·X(N/2) + 2·sum(Re Xk·cos(2πkn/N) - Im Xk·sin(2πkn/N)),
// without the division by N: forward then inverse returns N times the input.
//
// Every kernel returns its input pointer, and out may be the same array as
// in. Float arrays must be 4-byte aligned (as for every kernel of the block).
#pragma once

#include <cstdint>

namespace HV::DSP {

using RealKernel = const float* (*)(const float* in, float* out);
using ScaledRealKernel = const float* (*)(const float* in, float* out, float factor);

// The smallest power of two not below n: 1 for n <= 1, 0 for n above 2^30
// (2^31 does not fit the signed result).
std::int32_t nextPowerOfTwo(std::int32_t n);

// One word of the kernel table. The table keeps its historical layout of 100
// words, but every word is pointer-sized so that it can hold a 64-bit pointer.
union DspSlot {
    const char* text;
    void (*fn)();
    std::intptr_t value;

    constexpr DspSlot(const char* t) : text(t) {}
    constexpr DspSlot(void (*f)()) : fn(f) {}
    constexpr DspSlot(std::intptr_t v) : value(v) {}
};

constexpr int kDspTableWords = 100;
constexpr int kDspFirstKernelWord = 36;
constexpr int kDspKernelGroups = 8;
constexpr int kDspKernelsPerGroup = 8;

// Words 0 to 35: pointers to nextPowerOfTwo and to the text "bad
// allocation", two version records (text pointers) and the word -1; words 36
// to 99: eight groups of eight kernels. In a group, entries 0 to 3 are the
// unscaled kernels of 1, 2, 4 and 8 points, entries 4 to 7 the scaled ones;
// even groups transform forward, odd groups inverse. Every forward group
// computes the same function (and every inverse group), but each group has
// its own size-8 copy, a size-4 copy is shared by groups g and g + 4, a
// size-2 copy by groups {0, 1, 4, 5} and by {2, 3, 6, 7}, and the size-1
// pair by all eight.
extern const DspSlot DspKernelTable[kDspTableWords];

// Typed access to the table: entry 0 to 3 of a group.
RealKernel dspKernel(int group, int entry);
// Entry 4 to 7 of a group.
ScaledRealKernel dspScaledKernel(int group, int entry);

// The eleven constant vectors of the block, in their order; nothing reads them.
alignas(16) extern const float kDspConstantVectors[11][4];

}  // namespace HV::DSP
