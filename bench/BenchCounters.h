// Counters shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

namespace benchcounters {

// The time one iteration takes per item handled (shown in seconds with an SI
// prefix, e.g. 250n).
inline benchmark::Counter timePerItem(double items) {
    return benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace benchcounters
