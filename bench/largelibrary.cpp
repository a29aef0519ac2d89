// The database run of the built program over large generated Serato
// libraries whose audio files are all absent, so what is timed is the
// database read, the crates, the track step of every track (each ends at
// "file does not exist") and the collection file, not the tag work:
//
// LargeLibrary: 250,000 tracks of ten fields each and 500 crates (100 at the
// top, 400 below them), 250,000 crate entries in all.
// SubcratesOfOneParent: 2,000 crates below one parent crate, 50 tracks each,
// so the parent's playlist grows to 100,100 entries; 10,000 tracks.
//
// Each iteration runs `mirafold -d:FOLDER` as its own process (standard
// output and error to /dev/null) and takes its wall time, CPU time and peak
// resident memory (getrusage of the child). The libraries are made once by
// tools/make-large-serato-library.py under the build folder and kept for
// later runs; MIRAFOLD_BENCH_LARGE_DIR puts them elsewhere.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchProgram.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Library {
    fs::path serato;
    std::string error;
};

fs::path baseFolder() {
    const char* dir = std::getenv("MIRAFOLD_BENCH_LARGE_DIR");
    return dir != nullptr && dir[0] != '\0' ? fs::path(dir) : fs::path(MIRAFOLD_BENCH_DATA_DIR);
}

// The library named name, made with the generator's options when its stamp
// is missing.
Library makeLibrary(const std::string& name, const std::vector<std::string>& options) {
    Library lib;
    const fs::path base = baseFolder() / name;
    lib.serato = base / "ScratchLIVE";
    std::string stamp = "made with";
    for (const std::string& option : options) stamp += " " + option;
    const fs::path stampFile = base / "stamp";
    std::string existing;
    std::getline(std::ifstream(stampFile), existing);
    if (existing == stamp) return lib;

    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base, ec);
    std::vector<std::string> args = {"/usr/bin/python3", std::string(MIRAFOLD_SOURCE_DIR) +
                                                             "/tools/make-large-serato-library.py",
                                     lib.serato.string()};
    args.insert(args.end(), options.begin(), options.end());
    benchprogram::Usage usage;
    if (benchprogram::run(args, {}, usage) != 0) {
        lib.error = "tools/make-large-serato-library.py failed";
        return lib;
    }
    std::ofstream(stampFile) << stamp << "\n";
    return lib;
}

void runDatabase(benchmark::State& state, const Library& lib, int tracks) {
    if (!lib.error.empty()) {
        state.SkipWithError(lib.error.c_str());
        return;
    }
    const fs::path tmp = lib.serato.parent_path() / "tmp";
    const fs::path output = lib.serato / "Mirafold.svl";
    std::error_code ec;
    fs::create_directories(tmp, ec);
    double wall = 0, cpu = 0;
    long peakKib = 0;
    for (auto _ : state) {
        fs::remove(output, ec);
        benchprogram::Usage usage;
        const auto start = Clock::now();
        const int code = benchprogram::run({MIRAFOLD_PROGRAM, "-d:" + lib.serato.string()},
                                           {"TMPDIR=" + tmp.string()}, usage);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        if (code != 0 || !fs::exists(output)) {
            state.SkipWithError("the run did not end with a collection file");
            return;
        }
        wall += took;
        cpu += usage.cpuSeconds;
        peakKib = std::max(peakKib, usage.maxRssKib);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tracks"] = tracks;
    state.counters["cpu_s"] = cpu / n;
    state.counters["us_per_track"] = wall / n / tracks * 1e6;
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKib) / 1024.0;
    state.counters["peak_rss_KiB_per_track"] = static_cast<double>(peakKib) / tracks;
    state.counters["collection_file_MiB"] = static_cast<double>(fs::file_size(output, ec)) / (1024.0 * 1024.0);
}

void BM_LargeLibrary(benchmark::State& state) {
    static const Library lib = makeLibrary("large", {"--tracks", "250000", "--crates", "500"});
    runDatabase(state, lib, 250000);
}

void BM_SubcratesOfOneParent(benchmark::State& state) {
    static const Library lib = makeLibrary("subcrates", {"--subcrates", "2000"});
    runDatabase(state, lib, 10000);
}

}  // namespace

BENCHMARK(BM_LargeLibrary)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_SubcratesOfOneParent)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
