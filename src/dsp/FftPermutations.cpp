/*
 * Builds the index tables for bit-reversal permutations of complex arrays, applies those
 * permutations, and performs the split steps between an M-point complex FFT and a 2M-point real
 * FFT. buildPairTable output feeds bitReversePairs and bitReversePairsInPlace, which move 2 x 2
 * groups. buildBlockTable output feeds the two bitReverseBlocks forms, which move 4 x 4 tiles.
 * buildSplitTable output is read by the realFftSplit functions through factorsOf and
 * naturalFactors, which use the same lane order, swapped for the A tables. A table must be built
 * for the same n, or the same m and kind, as the call that reads it.
 */
#include "dsp/FftPermutations.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "dsp/FftIndexing.h"

namespace HV::DSP {

namespace {

using fftIndex::log2Of;
using fftIndex::reverseBits;

// One complex value moved as a 64-bit unit.
inline void moveComplex(float* dst, const float* src) {
    std::memcpy(dst, src, 2 * sizeof(float));
}

// Goes through a temporary, so a == b leaves the value unchanged.
inline void swapComplex(float* a, float* b) {
    float t[2];
    moveComplex(t, a);
    moveComplex(a, b);
    moveComplex(b, t);
}

// Calls pair(a, b) for each pair of a pair table, then fixed(a) for the
// fixed point 0 and each fixed point the table lists.
template <class Pair, class Fixed>
void walkPairTable(const std::int32_t* t, Pair pair, Fixed fixed) {
    // A pair's first offset is 4m with m < rev'(m), so it is never 0 (m = 0 is a fixed point);
    // that lets 0 end the pair list.
    for (std::int32_t a = *t++; a != 0; a = *t++) {
        const std::int32_t b = *t++;
        pair(a, b);
    }
    // The 0 that ended the pairs stands for fixed point 0, so fixed(0) runs once before the listed
    // fixed points are read up to the closing 0.
    std::int32_t a = 0;
    do {
        fixed(a);
        a = *t++;
    } while (a != 0);
}

// rev2 exchanges 1 and 2 among 0 to 3.
constexpr int kRev2[4] = {0, 2, 1, 3};

}  // namespace

std::vector<std::int32_t> buildPairTable(int n) {
    assert(n >= 4);
    // Example n = 16: middleBits = 2 and count = 4; m = 1 and r = 2 form the pair (4, 8), and m =
    // 3 is a fixed point, so the table is {4, 8, 0, 12, 0}. For n = 4 it is {0, 0}.
    const int middleBits = log2Of(n) - 2;
    const std::uint32_t count = std::uint32_t(n) / 4;
    std::vector<std::int32_t> table;
    for (std::uint32_t m = 0; m < count; ++m) {
        const std::uint32_t r = reverseBits(m, middleBits);
        if (m < r) {
            table.push_back(std::int32_t(4 * m));
            table.push_back(std::int32_t(4 * r));
        }
    }
    table.push_back(0);
    for (std::uint32_t m = 1; m < count; ++m) {
        if (reverseBits(m, middleBits) == m)
            table.push_back(std::int32_t(4 * m));
    }
    table.push_back(0);
    return table;
}

std::vector<std::int32_t> buildBlockTable(int n) {
    assert(n >= 16);
    // Example n = 64: bits = 2 and the words are 0, 16, 8, 24; 8 floats are one block of four
    // complex values within a row.
    const int bits = log2Of(n) - 4;
    std::vector<std::int32_t> table(std::size_t(n / 16));
    for (std::uint32_t k = 0; k < table.size(); ++k)
        table[k] = std::int32_t(8 * reverseBits(k, bits));
    return table;
}

void bitReversePairs(const float* in, float* out, int n, const std::int32_t* table) {
    if (n <= 0)
        return;
    // Bit reversal keeps 0 and n - 1 in place; for n = 4 it also exchanges 1 and 2. Sizes 1 and 2
    // are copies.
    if (n < 8) {
        moveComplex(out, in);
        moveComplex(out + 2 * (n - 1), in + 2 * (n - 1));
        if (n == 4) {
            moveComplex(out + 2, in + 4);
            moveComplex(out + 4, in + 2);
        }
        return;
    }
    // F is the first half of an array, S the second: index j = h·N/2 + 2m + l
    // sits in F (h = 0) or S (h = 1) at float offset 4m + 2l.
    const float* inF = in;
    const float* inS = in + n;
    float* outF = out;
    float* outS = out + n;
    walkPairTable(
        table,
        [&](std::int32_t a, std::int32_t b) {
            // With j = h·n/2 + 2m + l, reversing j gives l·n/2 + 2·rev'(m) + h. So h and l trade
            // places: the l = 1 value of F moves to S, and the l = 0 value of S moves to F, each
            // at offset 4r plus 2h.
            moveComplex(outF + b, inF + a);
            moveComplex(outF + a, inF + b);
            moveComplex(outS + b + 2, inS + a + 2);
            moveComplex(outS + a + 2, inS + b + 2);
            moveComplex(outS + b, inF + a + 2);
            moveComplex(outS + a, inF + b + 2);
            moveComplex(outF + b + 2, inS + a);
            moveComplex(outF + a + 2, inS + b);
        },
        [&](std::int32_t a) {
            moveComplex(outF + a, inF + a);
            moveComplex(outS + a + 2, inS + a + 2);
            moveComplex(outS + a, inF + a + 2);
            moveComplex(outF + a + 2, inS + a);
        });
}

void bitReversePairsInPlace(float* data, int n, const std::int32_t* table) {
    if (n < 4)
        return;
    float* F = data;
    float* S = data + n;
    walkPairTable(
        table,
        [&](std::int32_t a, std::int32_t b) {
            // For n = 4 the table {0, 0} runs only fixed(0), which exchanges indices 1 and 2.
            swapComplex(F + a, F + b);
            swapComplex(S + a + 2, S + b + 2);
            swapComplex(F + a + 2, S + b);
            swapComplex(S + a, F + b + 2);
        },
        [&](std::int32_t a) { swapComplex(F + a + 2, S + a); });
}

namespace {

// Float offset of (row r, block at table offset blockOffset, position c) in
// an array of n complex values viewed as 4 rows of n/4.
inline int tileOffset(int n, int r, std::int32_t blockOffset, int c) {
    // A row holds n/4 complex values, which is n/2 floats; blockOffset is already in floats.
    return r * (n / 2) + blockOffset + 2 * c;
}

void bitReverseEight(const float* in, float* out) {
    // 3-bit reversal: 1 and 4, and 3 and 6, exchange, while 0, 2, 5 and 7 stay.
    constexpr int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i)
        moveComplex(out + 2 * i, in + 2 * order[i]);
}

}  // namespace

void bitReverseBlocks(const float* in, float* out, int n, const std::int32_t* table) {
    if (n == 8) {
        bitReverseEight(in, out);
        return;
    }
    // Source (row r, block k, position c) goes to (row rev2(c), block
    // table[k], position rev2(r)); the blocks are visited from the last.
    for (int k = n / 16 - 1; k >= 0; --k) {
        for (int r = 0; r < 4; ++r) {
            // j = r·n/4 + 4k + c splits into 2 high bits, the block bits and 2 low bits. Reversing
            // j reverses each part and swaps the high and low parts, which is why r and c change
            // places through kRev2.
            for (int c = 0; c < 4; ++c)
                moveComplex(out + tileOffset(n, kRev2[c], table[k], kRev2[r]),
                            in + tileOffset(n, r, 8 * k, c));
        }
    }
}

void bitReverseBlocksInPlace(float* data, int n, const std::int32_t* table) {
    if (n == 8) {
        swapComplex(data + 2, data + 8);
        swapComplex(data + 6, data + 12);
        return;
    }
    for (int k = 0; k < n / 16; ++k) {
        // rev'' is its own inverse, so blocks k and d map onto each other.
        const int d = table[k] / 8;
        if (d < k)
            continue;  // the pair was exchanged when its lower block came
        // Both tiles are copied out before anything is written. When d == k the tile's entries
        // move among themselves and would otherwise overwrite values still to be read.
        float tileK[16][2], tileD[16][2];
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                moveComplex(tileK[4 * r + c], data + tileOffset(n, r, 8 * k, c));
                moveComplex(tileD[4 * r + c], data + tileOffset(n, r, 8 * d, c));
            }
        }
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                moveComplex(data + tileOffset(n, kRev2[c], 8 * d, kRev2[r]), tileK[4 * r + c]);
                moveComplex(data + tileOffset(n, kRev2[c], 8 * k, kRev2[r]), tileD[4 * r + c]);
            }
        }
    }
}

std::vector<float> buildSplitTable(SplitTable kind, int m) {
    // The A tables and B share their halved values, and the A tables differ only in lane order.
    const bool halved = kind == SplitTable::kForwardA || kind == SplitTable::kB;
    const bool swapped = kind == SplitTable::kForwardA || kind == SplitTable::kInverseA;
    const double pi = 3.14159265358979323846;
    auto first = [&](int k) {
        const double c = std::cos(pi * k / m);
        return float(halved ? c / 2 : c);
    };
    auto second = [&](int k) {
        const double s = std::sin(pi * k / m);
        return float(halved ? (1 - s) / 2 : -s);
    };
    // m/8 groups cover k = 1 to m/2, which the split loops (k < m/2) and the middle element need.
    const int groups = m < 8 ? 1 : m / 8;
    std::vector<float> table(std::size_t(8 * groups), 0.0f);
    if (m == 4 && !swapped) {
        // Pairs (k = 0, k = 1) side by side: k = 1 at floats 2 and 3.
        table = {first(0), second(0), first(1), second(1), 0, 0, 0, 0};
        return table;
    }
    for (int g = 0; g < groups; ++g) {
        for (int p = 0; p < 4; ++p) {
            // Example for kForwardA with m = 16, g = 0: k = 1 lands in lane 1 and k = 2 in lane 0,
            // the order 2, 1, 4, 3.
            const int k = 4 * g + 1 + p;
            const int lane = swapped ? (p ^ 1) : p;
            table[8 * g + lane] = first(k);
            table[8 * g + 4 + lane] = second(k);
        }
    }
    return table;
}

namespace {

struct Factors {
    float c, s;
};

// The factors of k from a table of groups of four k.
inline Factors factorsOf(const float* table, int k, bool swapped) {
    // Example: k = 6 gives g = 1 and p = 1. With swapped lanes it reads floats 8 and 12; in
    // natural order it reads floats 9 and 13.
    const int g = (k - 1) / 4;
    const int p = (k - 1) % 4;
    const int lane = swapped ? (p ^ 1) : p;
    return {table[8 * g + lane], table[8 * g + 4 + lane]};
}

inline Factors naturalFactors(const float* table, int m, int k) {
    // For m = 4 only k = 1 is asked for, at its special place.
    return m == 4 ? Factors{table[2], table[3]} : factorsOf(table, k, false);
}

// Z -> X for one pair k, M - k.
inline void splitForwardPair(float* data, int m, int k, Factors f) {
    float* a = data + 2 * k;
    float* b = data + 2 * (m - k);
    // Both elements are read before either is written, because the pair overwrites both. k < M/2
    // keeps a and b apart.
    const float br = a[0] - b[0], bi = a[1] + b[1];
    const float t = f.c * bi + f.s * br;
    const float u = f.s * bi - f.c * br;
    const float ar = a[0], ai = a[1], bre = b[0], bim = b[1];
    a[0] = bre + t;
    a[1] = u - bim;
    b[0] = ar - t;
    b[1] = u - ai;
}

// X -> 2Z for one pair (the -2πi convention), from in to out.
inline void splitInversePair(const float* in, float* out, int m, int k, Factors f) {
    const float* a = in + 2 * k;
    const float* b = in + 2 * (m - k);
    const float dre = a[0] - b[0], sre = a[0] + b[0];
    const float sim = a[1] + b[1], dim = a[1] - b[1];
    const float p = f.s * sim + f.c * dre;
    const float q = f.s * dre - f.c * sim;
    out[2 * k] = sre + q;
    out[2 * k + 1] = dim + p;
    out[2 * (m - k)] = sre - q;
    out[2 * (m - k) + 1] = p - dim;
}

}  // namespace

void realFftSplitForward(float* data, int m, std::int32_t, const float* table) {
    assert(m >= 8 && m % 8 == 0);
    for (int k = 1; k < m / 2; ++k)
        splitForwardPair(data, m, k, factorsOf(table, k, true));
    // The middle element k = M/2 has c = 0 and (1 - s)/2 = 0 in a halved table, so the pair
    // formula reduces to negating its imaginary part.
    data[m + 1] = -data[m + 1];
}

void realFftSplitInverse(const float* in, float* out, int m, std::int32_t, const float* table) {
    assert(m >= 8 && m % 8 == 0);
    // The pair formula at k = M/2 with cos = 0 and -sin = -1 gives p = -2·Im and q = 0: twice the
    // conjugate.
    out[m] = 2 * in[m];
    out[m + 1] = -2 * in[m + 1];
    for (int k = 1; k < m / 2; ++k)
        splitInversePair(in, out, m, k, factorsOf(table, k, true));
}

void realFftSplit(float* data, int m, std::int32_t direction, const float* table) {
    assert(m >= 2);
    if (direction == kSplitForward) {
        for (int k = 1; k < m / 2; ++k)
            splitForwardPair(data, m, k, naturalFactors(table, m, k));
        data[m + 1] = -data[m + 1];
        return;
    }
    for (int k = 1; k < m / 2; ++k) {
        const Factors f = naturalFactors(table, m, k);
        float* a = data + 2 * k;
        float* b = data + 2 * (m - k);
        const float bi = a[1] + b[1], br = a[0] - b[0];
        const float p = f.c * bi - f.s * br;
        const float q = f.s * bi + f.c * br;
        a[0] += p;
        a[1] -= q;
        b[0] -= p;
        b[1] -= q;
    }
}

void realFftSplitCopy(const float* in, float* out, int m, std::int32_t direction,
                      const float* table) {
    // For m = 2 the loop is empty and only the middle element is written.
    if (m <= 1)
        return;
    const bool plus = direction == kSplitForward;
    // At k = M/2, table C gives p = 2·Im and q = 0 in the +2πi branch, so Im doubles. The other
    // branch matches realFftSplitInverse and doubles the conjugate.
    out[m] = 2 * in[m];
    out[m + 1] = plus ? 2 * in[m + 1] : -2 * in[m + 1];
    for (int k = 1; k < m / 2; ++k) {
        const Factors f = naturalFactors(table, m, k);
        if (!plus) {
            splitInversePair(in, out, m, k, f);
            continue;
        }
        const float* a = in + 2 * k;
        const float* b = in + 2 * (m - k);
        const float dre = a[0] - b[0], sre = a[0] + b[0];
        const float sim = a[1] + b[1], dim = a[1] - b[1];
        const float p = f.c * dre - f.s * sim;
        const float q = f.s * dre + f.c * sim;
        out[2 * k] = sre - q;
        out[2 * k + 1] = dim + p;
        out[2 * (m - k)] = sre + q;
        out[2 * (m - k) + 1] = p - dim;
    }
}

}  // namespace HV::DSP
