// The collection file of a large library, written through the collection
// manager as a database run writes it: 100,000 tracks with 16 cue points and
// loops each and the usual fields, and 500 playlists of 200 entries in 25
// folders (plus the hidden "$COLLECTION" list), into a file in a private
// temporary folder through the safe replacement.
//
// Counters: bytes_per_second is the file's size per write (compare with
// bench_xmlwriter, the bare writer over a simpler document); file_bytes the
// size of one document; peak_rss_bytes the process's resident high-water
// mark (VmHWM) after the writes, the model included; write_rss_growth_bytes
// how far the first write raised that mark above what the model had already
// made it: the writer streams, so this stays small whatever the library's
// size. The model is built once, outside the timing.
//
//   bench_svl
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>

#include "BenchMemory.h"
#include "BenchSvlLibrary.h"
#include "platform/Text.h"

namespace {

using benchsvllibrary::kCuesPerTrack;
using benchsvllibrary::kTracks;
using benchsvllibrary::Library;
using benchsvllibrary::library;

void BM_WriteSvlCollection(benchmark::State& state) {
    Library& lib = library();
    // Only the process's first write can raise the high-water mark; the
    // benchmark calls this function more than once.
    static const std::size_t peakBeforeFirstWrite = benchmemory::peakResidentBytes();
    static std::size_t writeGrowth = 0;
    static bool written = false;
    for (auto _ : state) {
        if (lib.manager().writeFile(lib.file()) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        if (!written) {
            writeGrowth = benchmemory::peakResidentBytes() - peakBeforeFirstWrite;
            written = true;
        }
    }

    struct stat st {};
    if (::stat(HV::PAL::toNative(lib.file().path()).c_str(), &st) == 0) {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * st.st_size);
        state.counters["file_bytes"] = static_cast<double>(st.st_size);
    }
    state.counters["tracks"] = kTracks;
    state.counters["cues"] = static_cast<double>(kTracks) * kCuesPerTrack;
    state.counters["peak_rss_bytes"] = static_cast<double>(benchmemory::peakResidentBytes());
    state.counters["write_rss_growth_bytes"] = static_cast<double>(writeGrowth);
}

BENCHMARK(BM_WriteSvlCollection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
