// Reading a Serato library of 100,000 tracks into the collection: a
// generated "database V2" whose 'otrk' records hold 10 fields each (the path,
// about 80 characters, among texts and a number, as Serato writes them),
// read with "$COLLECTION" open, as the database run reads it.
//
// ReadDatabase: readSeratoDatabase from the file to the committed entries.
// ReadFileBytes: only the file's bytes into memory (open, read, close), the
// I/O floor of the same file; the ratio of the two times is the reader's cost
// over that floor.
//
// Counters: time_per_track is wall time per track. heap_bytes_per_track is
// the heap in use after the read minus before (the model's entries and
// paths; the reader holds only its file storage's buffer of the file);
// peak_rss_bytes_per_track the growth of the process's resident high-water
// mark during the first run, divided by the track count. Each run starts
// with an empty path registry and manager.
//
//   bench_seratoreader
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchCounters.h"
#include "BenchMemory.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "common/Scratch.h"
#include "importer/SeratoReader.h"
#include "importer/SeratoRecords.h"
#include "krn/FileName.h"
#include "krn/Storage.h"
#include "krn/Stream.h"
#include "platform/Text.h"

namespace {

using namespace HV;
using namespace serato;

constexpr int kTracks = 100000;

template <class... Numbers>
std::u16string formatted(const char* pattern, Numbers... numbers) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, numbers...);
    return PAL::utf8ToUtf16(text);
}

struct Library {
    scratch::Folder dir;
    KRN::FileName folder;     // the Serato folder
    KRN::FileName database;
    std::size_t bytes = 0;

    Library() {
        std::string file = databaseVersion();
        std::size_t pathUnits = 0;
        for (int n = 0; n < kTracks; ++n) {
            const int album = n / 12, artist = album / 4;
            const std::u16string path = formatted("Music/Artist %04d/Album %05d (2019)/%02d - Artist %04d - Track title %07d.mp3",
                                                  artist, album, n % 12 + 1, artist, n);
            pathUnits += path.size();
            file += track({text("ttyp", u"mp3"), text("pfil", path), text("tsng", formatted("Track title %07d", n)),
                           text("tart", formatted("Artist %04d", artist)), text("talb", formatted("Album %05d", album)),
                           text("tgen", formatted("Genre %02d", n % 30)), text("tlen", u"03:45.12"),
                           text("tbit", u"320.0kbps"), text("tbpm", formatted("%d.00", 90 + n % 80)),
                           record("uadd", word(1500000000u + static_cast<std::uint32_t>(n)))});
        }
        std::fprintf(stderr, "database V2: %zu bytes, %d tracks, %.1f characters per path\n", file.size(), kTracks,
                     static_cast<double>(pathUnits) / kTracks);
        std::filesystem::create_directories(dir.native("ScratchLIVE"));
        scratch::writeBytes(dir.native("ScratchLIVE/database V2"), file);
        folder.setDirectory(dir.path("ScratchLIVE") + u"\\", true);
        database = KRN::FileName(dir.path("ScratchLIVE/database V2"));
        bytes = file.size();
    }
};

Library& library() {
    static Library made;
    return made;
}

void BM_ReadDatabase(benchmark::State& state) {
    Library& lib = library();
    double heapPerTrack = 0, peakPerTrack = 0;
    bool first = true;
    std::size_t stored = 0;
    std::int32_t result = -1;
    for (auto _ : state) {
        state.PauseTiming();
        DB::PathRegistry::instance().init();
        const benchmemory::Growth memory;
        state.ResumeTiming();

        DB::ContentCollectionMgrRef manager = DB::ContentCollectionMgr::create();
        manager->setCollectionListOpen(true);
        result = Importer::readSeratoDatabase(lib.folder, manager);

        state.PauseTiming();
        stored = manager->collection().size();
        if (first) {
            heapPerTrack = memory.heapPerItem(kTracks);
            peakPerTrack = memory.peakPerItem(kTracks);
            first = false;
        }
        manager->clearAll();
        manager->reset(false);
        manager.reset();
        KRN::RefCount::deleteQueuedObjects(false);
        DB::PathRegistry::destroyInstance();
        state.ResumeTiming();
    }
    if (result != Importer::kSeratoTracksFound || stored != static_cast<std::size_t>(kTracks))
        state.SkipWithError("the collection does not hold every track of the database");
    state.counters["time_per_track"] =
        benchcounters::timePerItem(kTracks);
    state.counters["heap_bytes_per_track"] = heapPerTrack;
    state.counters["peak_rss_bytes_per_track"] = peakPerTrack;
    state.counters["file_bytes_per_track"] = static_cast<double>(lib.bytes) / kTracks;
}

void BM_ReadFileBytes(benchmark::State& state) {
    Library& lib = library();
    std::vector<std::uint8_t> bytes;
    bool complete = true;
    for (auto _ : state) {
        KRN::FileStream in;
        in.fileStorage().open(lib.database, KRN::kStorageModeRead);
        bytes.resize(static_cast<std::size_t>(in.fileStorage().remaining()));
        complete = complete && in.read(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == lib.bytes;
        in.fileStorage().close();
        benchmark::DoNotOptimize(bytes.data());
        bytes = std::vector<std::uint8_t>();
    }
    if (!complete) state.SkipWithError("the file was not read in full");
    state.counters["time_per_track"] =
        benchcounters::timePerItem(kTracks);
}

}  // namespace

BENCHMARK(BM_ReadDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
