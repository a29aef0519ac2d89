// The path registry at collection scale: 1,000,000 distinct track paths
// (about 70 UTF-16 units each, many sharing a directory, as a large library
// has them) inserted into a fresh registry, then looked up again by path and
// by id in a shuffled order.
//
// Counters: time_per_path is wall time per insert or look-up. The insert run
// also reports heap_bytes_per_path (heap bytes in use after the inserts minus
// before, from glibc's mallinfo2: small blocks plus mmapped blocks) and
// rss_bytes_per_path (growth of the resident set from /proc/self/statm; only
// the first run on a fresh heap is meaningful, later ones reuse freed pages).
// The FileName arguments are built before timing starts.
//
//   bench_pathregistry
//   bench_pathregistry --benchmark_filter=Lookup
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Base/Database/PathRegistry.h"
#include "krn/FileName.h"

#include "BenchCounters.h"
#include "BenchMemory.h"

namespace {

using HV::DB::PathRegistry;
using HV::KRN::FileName;
using HV::KRN::WString;

constexpr int kPaths = 1000000;

WString widen(const std::string& text) {
    return WString(text.begin(), text.end());
}

// 10,000 album folders of 100 tracks under 2,000 artists.
const std::vector<FileName>& paths() {
    static const std::vector<FileName> made = [] {
        std::vector<FileName> out;
        out.reserve(kPaths);
        for (int n = 0; n < kPaths; ++n) {
            const int album = n / 100;
            const int artist = album / 5;
            char text[160];
            std::snprintf(text, sizeof text,
                          "\\home\\dj\\Music\\Artist %04d\\Album %05d (Deluxe)\\%02d - Track Title %07d.mp3",
                          artist, album, n % 100 + 1, n);
            out.emplace_back(widen(text));
        }
        return out;
    }();
    return made;
}

// Visits every path once, in an order unrelated to insertion.
const std::vector<std::uint32_t>& shuffledOrder() {
    static const std::vector<std::uint32_t> order = [] {
        std::vector<std::uint32_t> out(kPaths);
        for (int n = 0; n < kPaths; ++n) out[n] = static_cast<std::uint32_t>(n);
        std::shuffle(out.begin(), out.end(), std::mt19937(20240611));
        return out;
    }();
    return order;
}


std::size_t residentBytes() {
    unsigned long size = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void BM_InsertDistinct(benchmark::State& state) {
    const std::vector<FileName>& all = paths();
    double heapPerPath = 0, rssPerPath = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto registry = std::make_unique<PathRegistry>();
        registry->init();
        const std::size_t heapBefore = benchmemory::heapBytesInUse();
        const std::size_t rssBefore = residentBytes();
        state.ResumeTiming();

        for (const FileName& path : all) {
            benchmark::DoNotOptimize(registry->insert(path));
        }

        state.PauseTiming();
        if (registry->size() != static_cast<std::size_t>(kPaths) + 1) {
            state.SkipWithError("ids not dense");
        }
        const std::size_t heapAfter = benchmemory::heapBytesInUse();
        const std::size_t rssAfter = residentBytes();
        if (first) {
            heapPerPath = static_cast<double>(heapAfter - heapBefore) / kPaths;
            rssPerPath = static_cast<double>(rssAfter - rssBefore) / kPaths;
            first = false;
        }
        registry->shutdown();
        registry.reset();
        state.ResumeTiming();
    }
    state.counters["time_per_path"] = benchcounters::timePerItem(kPaths);
    state.counters["heap_bytes_per_path"] = heapPerPath;
    state.counters["rss_bytes_per_path"] = rssPerPath;
}

// One registry holding every path, shared by the look-up runs.
PathRegistry& filledRegistry() {
    static PathRegistry* registry = [] {
        auto* made = new PathRegistry();
        made->init();
        for (const FileName& path : paths()) made->insert(path);
        return made;
    }();
    return *registry;
}

void BM_LookupByPath(benchmark::State& state) {
    const std::vector<FileName>& all = paths();
    const std::vector<std::uint32_t>& order = shuffledOrder();
    PathRegistry& registry = filledRegistry();
    for (auto _ : state) {
        for (std::uint32_t n : order) {
            if (registry.insert(all[n]) != n + 1) {
                state.SkipWithError("wrong id");
                return;
            }
        }
    }
    state.counters["time_per_path"] = benchcounters::timePerItem(kPaths);
}

void BM_LookupById(benchmark::State& state) {
    const std::vector<std::uint32_t>& order = shuffledOrder();
    PathRegistry& registry = filledRegistry();
    std::size_t units = 0;
    for (auto _ : state) {
        for (std::uint32_t n : order) {
            units += registry.pathById(n + 1).path().size();
        }
    }
    benchmark::DoNotOptimize(units);
    state.counters["time_per_path"] = benchcounters::timePerItem(kPaths);
}

}  // namespace

// Insert first, on a heap that has not held a registry yet, so the RSS
// growth of its first run is the registry's own.
BENCHMARK(BM_InsertDistinct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LookupByPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LookupById)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
