// The database run of the program over a generated Serato library: 2,000
// MP3 files of about 100 KiB, each with a Serato markers object, in the
// database and in ten crates. Each iteration puts the untouched files back,
// then runs the built program as a user would (its own process, HOME
// pointing at the library) and takes its wall time and peak resident memory
// (getrusage of the child). The floor beside it: copying the same files on
// the same disk, once plainly and once with every file synced the way the
// program's safe replacement syncs each rewritten file.
//
// This is the quick bench of small files with a warm page cache; the goals of
// a first import and a re-run of a full-size library, caches dropped, and the
// comparison with a mutagen and Pillow script are bench/import_speed.py's.
//
// The library is made once by tools/make-serato-library.py (needs
// /usr/bin/python3 with mutagen) under the build folder and kept for later
// runs; MIRAFOLD_BENCH_IMPORT_DIR puts it elsewhere (on another disk).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr int kTracks = 2000;
constexpr int kTrackKib = 100;

struct Library {
    fs::path base;
    fs::path home;
    fs::path tracks;     // the files the program rewrites
    fs::path pristine;   // their untouched copies
    fs::path copyTarget;
    std::vector<fs::path> files;   // relative to tracks
    std::string error;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Copies every file; with sync each new file is synced before it is closed.
bool copyFiles(const Library& lib, bool sync) {
    std::error_code ec;
    fs::remove_all(lib.copyTarget, ec);
    std::vector<char> buffer(1 << 20);
    for (const fs::path& file : lib.files) {
        const fs::path target = lib.copyTarget / file;
        fs::create_directories(target.parent_path(), ec);
        const int in = ::open((lib.pristine / file).c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok = in >= 0 && out >= 0;
        for (ssize_t n = 0; ok && (n = ::read(in, buffer.data(), buffer.size())) != 0;)
            ok = n > 0 && ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
        if (ok && sync) ok = ::fsync(out) == 0;
        if (in >= 0) ::close(in);
        if (out >= 0) ok = ::close(out) == 0 && ok;
        if (!ok) return false;
    }
    return true;
}

// Puts the untouched files back and removes the last run's collection file.
bool restore(const Library& lib) {
    std::error_code ec;
    for (const fs::path& file : lib.files) {
        fs::copy_file(lib.pristine / file, lib.tracks / file, fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    fs::remove(lib.home / "Music" / "ScratchLIVE" / "Mirafold.svl", ec);
    return true;
}

const Library& library() {
    static const Library lib = [] {
        Library l;
        const char* dir = std::getenv("MIRAFOLD_BENCH_IMPORT_DIR");
        l.base = dir != nullptr && dir[0] != '\0' ? fs::path(dir) : fs::path(MIRAFOLD_BENCH_DATA_DIR);
        l.home = l.base / "home";
        l.tracks = l.home / "Music" / "Tracks";
        l.pristine = l.base / "pristine";
        l.copyTarget = l.base / "copy";
        const fs::path stamp = l.base / ("library-" + std::to_string(kTracks) + "x" + std::to_string(kTrackKib));
        std::error_code ec;
        if (!fs::exists(stamp)) {
            fs::remove_all(l.base, ec);
            fs::create_directories(l.home, ec);
            benchprogram::Usage used;
            const int made = benchprogram::run({"/usr/bin/python3", std::string(MIRAFOLD_SOURCE_DIR) + "/tools/make-serato-library.py",
                                         l.home.string(), "--tracks", std::to_string(kTracks), "--track-kib",
                                         std::to_string(kTrackKib)},
                                        {}, used);
            if (made != 0) {
                l.error = "tools/make-serato-library.py failed";
                return l;
            }
            fs::copy(l.tracks, l.pristine, fs::copy_options::recursive, ec);
            if (ec) {
                l.error = "cannot keep the untouched files";
                return l;
            }
            std::ofstream(stamp) << "made by bench_import\n";
        }
        for (const auto& entry : fs::recursive_directory_iterator(l.pristine, ec))
            if (entry.is_regular_file()) l.files.push_back(fs::relative(entry.path(), l.pristine));
        if (static_cast<int>(l.files.size()) != kTracks) l.error = "the library is incomplete; remove " + l.base.string();
        fs::create_directories(l.base / "tmp", ec);
        return l;
    }();
    return lib;
}

void BM_DatabaseImport(benchmark::State& state) {
    const Library& lib = library();
    if (!lib.error.empty()) {
        state.SkipWithError(lib.error.c_str());
        return;
    }
    const std::vector<std::string> env = {"HOME=" + lib.home.string(), "XDG_CONFIG_HOME=" + (lib.base / "config").string(),
                                          "TMPDIR=" + (lib.base / "tmp").string()};
    double importSeconds = 0, cpuSeconds = 0, copySeconds = 0, syncedCopySeconds = 0;
    long peakKib = 0;
    for (auto _ : state) {
        if (!restore(lib)) {
            state.SkipWithError("cannot restore the library");
            return;
        }
        benchprogram::Usage used;
        const auto start = Clock::now();
        const int code = benchprogram::run({MIRAFOLD_PROGRAM}, env, used);
        const double took = seconds(Clock::now() - start);
        state.SetIterationTime(took);
        if (code != 0 || !fs::exists(lib.home / "Music" / "ScratchLIVE" / "Mirafold.svl")) {
            state.SkipWithError("the import did not end with a collection file");
            return;
        }
        importSeconds += took;
        cpuSeconds += used.cpuSeconds;
        peakKib = std::max(peakKib, used.maxRssKib);

        auto copyStart = Clock::now();
        if (!copyFiles(lib, false)) {
            state.SkipWithError("copy failed");
            return;
        }
        copySeconds += seconds(Clock::now() - copyStart);
        copyStart = Clock::now();
        if (!copyFiles(lib, true)) {
            state.SkipWithError("synced copy failed");
            return;
        }
        syncedCopySeconds += seconds(Clock::now() - copyStart);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tracks"] = kTracks;
    state.counters["us_per_track"] = importSeconds / n / kTracks * 1e6;
    state.counters["cpu_us_per_track"] = cpuSeconds / n / kTracks * 1e6;
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKib) / 1024.0;
    state.counters["peak_rss_KiB_per_track"] = static_cast<double>(peakKib) / kTracks;
    state.counters["copy_us_per_track"] = copySeconds / n / kTracks * 1e6;
    state.counters["synced_copy_us_per_track"] = syncedCopySeconds / n / kTracks * 1e6;
    state.counters["x_copy"] = importSeconds / copySeconds;
    state.counters["x_synced_copy"] = importSeconds / syncedCopySeconds;
}
BENCHMARK(BM_DatabaseImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
