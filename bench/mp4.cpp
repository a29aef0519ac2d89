// Rewriting the tags of 200 MP4 files of about 4.3 MB (150 s of AAC at
// 256 kbit/s, tagged by mutagen with an 800 px cover and Serato's markers:
// tools/make-mp4-bench-file.py, made once under the build folder and kept)
// through the tag dispatcher, against the floor and one alternative:
//   BM_WriteTags        writeAudioFileTags on every file with the title, the
//                       artist and the BPM changed, so that every write
//                       writes. /0: the tracks were read before the timing,
//                       as a run has them when it writes; /1: each file is
//                       read first in the timing, as a first import does.
//                       Each iteration also times the floor on the same
//                       files: x_floor is the write's time over the floor's.
//   BM_SafeReplaceFiles copying each file beside itself, syncing it and
//                       renaming it over the file: the safe rewrite every
//                       tag write goes through (the floor). /0 copies in the
//                       kernel, as the tag writes copy the media (the floor
//                       BM_WriteTags times); /1 through a buffer in user
//                       space, as bench_id3's floor
//   BM_MutagenSave      bench/mp4_mutagen.py: mutagen sets the title, the
//                       artist, the BPM and a 4 KB freeform item and saves
//                       each file (in place, without a sync)
// Each benchmark reports per_file: seconds per file. The files live beside
// the kept source, in a fresh folder per benchmark; MIRAFOLD_BENCH_MP4_DIR
// puts both elsewhere (on another disk).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentFileTypes.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "BenchProgram.h"
#include "common/Scratch.h"
#include "coverart/CoverArtManager.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "platform/Files.h"
#include "platform/SafeReplace.h"
#include "platform/Text.h"
#include "solm/MetadataContainer.h"
#include "tags/formats/TagDispatcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 200;

fs::path dataDir() {
    const char* dir = std::getenv("MIRAFOLD_BENCH_MP4_DIR");
    return dir != nullptr && dir[0] != '\0' ? fs::path(dir) : fs::path(MIRAFOLD_BENCH_DATA_DIR);
}

// The source file, made on the first run and kept; empty when it cannot be
// made.
const fs::path& sourceFile() {
    static const fs::path file = [] {
        const fs::path made = dataDir() / "bench.m4a";
        const fs::path stamp = dataDir() / "bench.m4a.done";
        std::error_code ec;
        fs::create_directories(dataDir(), ec);
        if (fs::exists(stamp, ec)) return made;
        benchprogram::Usage used;
        if (benchprogram::run({"/usr/bin/python3", std::string(MIRAFOLD_SOURCE_DIR) + "/tools/make-mp4-bench-file.py",
                               made.string()},
                              {}, used) != 0)
            return fs::path();
        std::FILE* done = std::fopen(stamp.c_str(), "w");
        if (done == nullptr) return fs::path();
        std::fclose(done);
        return made;
    }();
    return file;
}

// A fresh folder of kFiles copies of the source, removed at the end.
class Library {
public:
    // The source is made first: the folder goes beside it.
    Library() : source_(sourceFile()), folder_(dataDir()) {
        if (source_.empty()) return;
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.m4a", i);
            files_.push_back(folder_.native(name));
            std::error_code ec;
            if (!fs::copy_file(source_, files_.back(), ec)) {
                files_.clear();
                return;
            }
        }
        // The copies reach the disk before any timing, so that their
        // write-back does not slow the syncs of the first files timed.
        const int folder = ::open(folder_.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::syncfs(folder) != 0) files_.clear();
        if (folder >= 0) ::close(folder);
    }
    bool ready() const { return !files_.empty(); }
    const std::string& root() const { return folder_.root(); }
    const std::vector<std::string>& files() const { return files_; }

private:
    fs::path source_;
    scratch::Folder folder_;
    std::vector<std::string> files_;
};

// Process-wide state a run sets up at start: the file types the dispatcher
// picks formats by, the container schema, the path registry and the
// cover-art store in a working folder.
struct Program {
    Program() {
        HV::KRN::FileTypeRegistry::init();
        fileTypes.registerAll();
        HV::DB::buildMetadataSchema();
        HV::DB::PathRegistry::instance().init();
        store = HV::DB::CoverArtManager::create();
        store->init(HV::KRN::FileName(HV::PAL::fromNative(artRoot.root() + "/")));
    }
    HV::DB::ContentFileTypes fileTypes;
    scratch::Folder artRoot;
    HV::DB::CoverArtManager* store = nullptr;
};

Program& program() {
    static Program p;
    return p;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void setPerFile(benchmark::State& state) {
    state.counters["per_file"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFiles,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

HV::DB::ContentEntryTrackRef trackFor(const std::string& path) {
    HV::DB::ContentEntryTrackRef track = HV::DB::ContentEntryTrack::fromEntry(
        HV::DB::createContentEntry(HV::DB::kContentEntryTrack, HV::KRN::FileName(), nullptr, nullptr));
    track->setLocation(HV::KRN::WString(), HV::KRN::FileName(HV::PAL::fromNative(path)));
    track->setFileSize(static_cast<std::int32_t>((fs::file_size(path) + 512) / 1024));
    return track;
}

bool readTags(const HV::DB::ContentEntryTrackRef& track) {
    HV::DB::TagReadRequest read;
    read.analysis = HV::DB::EContainerAnalysis::kLeftOut;
    read.coverArt = program().store;
    return HV::DB::readAudioFileTags(track, read) == HV::DB::kTagResultOk;
}

std::u16string titleOfRound(int round) { return HV::PAL::fromNative("Bench title " + std::to_string(round)); }

// The fields a user edits between two runs: new values in each round.
void changeFields(const HV::DB::ContentEntryTrackRef& track, int round) {
    track->setTitle(titleOfRound(round));
    track->setArtist(HV::PAL::fromNative("Bench artist " + std::to_string(round)));
    track->setBpm(static_cast<float>(100 + round % 50));
}

// Whether the file's tag gives the title of the round: the write wrote.
bool carriesRound(const std::string& path, int round) {
    const HV::DB::ContentEntryTrackRef track = trackFor(path);
    return readTags(track) && track->getTitle() == titleOfRound(round);
}

// How the floor copies a file beside itself.
enum class ECopy {
    kInKernel,   // copy_file_range, as a tag write copies the media
    kUserSpace   // read and write through a buffer, as bench_id3's floor
};

bool safeReplace(const std::string& path, ECopy copy = ECopy::kInKernel) {
    const std::u16string target = HV::PAL::fromNative(path);
    HV::PAL::FileReplacement replacement;
    if (copy == ECopy::kUserSpace)
        return replacement.begin(target, HV::PAL::EReplacementStart::kCopyOfTarget) && replacement.commit();
    HV::PAL::RegularFile source;
    std::uint64_t size = 0;
    return source.open(target, HV::PAL::RegularFile::Access::Read) && source.size(size) &&
           replacement.begin(target, HV::PAL::EReplacementStart::kEmpty) && replacement.copyFrom(source, 0, size) &&
           replacement.commit();
}

void BM_WriteTags(benchmark::State& state) {
    const bool readInTiming = state.range(0) != 0;
    Program& run = program();
    Library library;
    if (!library.ready()) {
        state.SkipWithError("no bench file (tools/make-mp4-bench-file.py failed?)");
        return;
    }
    std::vector<HV::DB::ContentEntryTrackRef> tracks;
    for (const std::string& path : library.files()) {
        tracks.push_back(trackFor(path));
        if (!readInTiming && !readTags(tracks.back())) {
            state.SkipWithError("a read failed (is there an MP4 tag class?)");
            return;
        }
    }
    HV::DB::TagWriteRequest write;
    write.coverArt = run.store;
    double writeSeconds = 0, floorSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        auto start = Clock::now();
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (readInTiming) {
                tracks[i] = trackFor(library.files()[i]);
                if (!readTags(tracks[i])) {
                    state.SkipWithError("a read failed (is there an MP4 tag class?)");
                    return;
                }
            }
            changeFields(tracks[i], round);
            if (HV::DB::writeAudioFileTags(tracks[i], write) != HV::DB::kTagResultOk) {
                state.SkipWithError("a write failed");
                return;
            }
        }
        HV::KRN::RefCount::deleteQueuedObjects(false);
        const double took = seconds(Clock::now() - start);
        state.SetIterationTime(took);
        writeSeconds += took;
        if (!carriesRound(library.files().front(), round) || !carriesRound(library.files().back(), round)) {
            state.SkipWithError("a write reported success but the file does not carry the new title");
            return;
        }

        start = Clock::now();
        for (const std::string& path : library.files()) {
            if (!safeReplace(path)) {
                state.SkipWithError("replacement failed");
                return;
            }
        }
        floorSeconds += seconds(Clock::now() - start);
    }
    setPerFile(state);
    const double filesWritten = static_cast<double>(state.iterations()) * kFiles;
    state.counters["floor_per_file"] = floorSeconds / filesWritten;
    state.counters["x_floor"] = writeSeconds / floorSeconds;
}
BENCHMARK(BM_WriteTags)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SafeReplaceFiles(benchmark::State& state) {
    const ECopy copy = state.range(0) == 0 ? ECopy::kInKernel : ECopy::kUserSpace;
    Library library;
    if (!library.ready()) {
        state.SkipWithError("no bench file (tools/make-mp4-bench-file.py failed?)");
        return;
    }
    for (auto _ : state) {
        for (const std::string& path : library.files()) {
            if (!safeReplace(path, copy)) {
                state.SkipWithError("replacement failed");
                return;
            }
        }
    }
    setPerFile(state);
}
BENCHMARK(BM_SafeReplaceFiles)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MutagenSave(benchmark::State& state) {
    Library library;
    if (!library.ready()) {
        state.SkipWithError("no bench file (tools/make-mp4-bench-file.py failed?)");
        return;
    }
    const std::string script = std::string(MIRAFOLD_SOURCE_DIR) + "/bench/mp4_mutagen.py";
    int round = 0;
    for (auto _ : state) {
        benchprogram::Usage used;
        if (benchprogram::run({"/usr/bin/python3", script, library.root(), std::to_string(++round)}, {}, used) != 0) {
            state.SkipWithError("the mutagen script failed (python3-mutagen installed?)");
            return;
        }
    }
    setPerFile(state);
}
BENCHMARK(BM_MutagenSave)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
