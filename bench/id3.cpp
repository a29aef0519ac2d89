// Reading and then writing the ID3v2 tags of 1,000 small MP3 files (the
// mutagen-tagged fixture, 7 KB), against two floors and one alternative:
//   BM_CopyFiles        copying each file to a new file (the I/O floor)
//   BM_SafeReplaceFiles copying each file beside itself, syncing and renaming
//                       it over the file: the safe rewrite every tag write
//                       here goes through
//   BM_MutagenPriv4K    a mutagen script adding a 4 KB private frame to each
//                       file and saving it (a tool a user might pick instead)
// ReadWriteTags/0 uses files without a picture, /1 the fixture with its APIC
// frame, whose picture the cover-art store decodes and thumbnails on each
// read. Each benchmark reports per_file: seconds per file.
#include <benchmark/benchmark.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "common/Scratch.h"
#include "coverart/CoverArtManager.h"
#include "krn/FileName.h"
#include "platform/SafeReplace.h"
#include "platform/Text.h"
#include "solm/MetadataContainer.h"
#include "tags/formats/mpeg/ID3Tag.h"

namespace {

constexpr int kFiles = 1000;

const std::filesystem::path kSource = std::filesystem::path(__FILE__).parent_path();

// A fresh folder of kFiles copies of the fixture, removed at the end.
class Library {
public:
    explicit Library(bool withPicture) {
        const std::string fixture = (kSource / ".." / "tests" / "data" / "audio" / "tagged-v24.mp3").string();
        std::string bytes = scratch::readBytes(fixture);
        if (bytes.empty()) std::abort();
        const std::string first = folder_.native("f0000.mp3");
        scratch::writeBytes(first, bytes);
        if (!withPicture) {
            {
                TagLib::MPEG::File file(first.c_str(), false);
                file.ID3v2Tag(true)->removeFrames("APIC");
                file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
            }
            bytes = scratch::readBytes(first);
        }
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%04d.mp3", i);
            files_.push_back(folder_.native(name));
            scratch::writeBytes(files_.back(), bytes);
        }
    }
    const std::string& root() const { return folder_.root(); }
    const std::vector<std::string>& files() const { return files_; }

private:
    scratch::Folder folder_;
    std::vector<std::string> files_;
};

// Process-wide state a run sets up at start: the container schema, the path
// registry and the cover-art store in a working folder.
struct Program {
    Program() {
        HV::DB::buildMetadataSchema();
        HV::DB::PathRegistry::instance().init();
        store = HV::DB::CoverArtManager::create();
        store->init(HV::KRN::FileName(HV::PAL::fromNative(artRoot.root() + "/")));
    }
    scratch::Folder artRoot;
    HV::DB::CoverArtManager* store = nullptr;
};

void setPerFile(benchmark::State& state) {
    state.counters["per_file"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFiles,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadWriteTags(benchmark::State& state) {
    static Program program;
    Library library(state.range(0) != 0);
    HV::DB::TagReadRequest read;
    read.analysis = HV::DB::EContainerAnalysis::kLeftOut;
    read.coverArt = program.store;
    HV::DB::TagWriteRequest write;
    write.coverArt = program.store;
    for (auto _ : state) {
        for (const std::string& path : library.files()) {
            HV::DB::ContentEntryTrackRef track = HV::DB::ContentEntryTrack::fromEntry(HV::DB::createContentEntry(
                HV::DB::kContentEntryTrack, HV::KRN::FileName(), nullptr, nullptr));
            track->setLocation(HV::KRN::WString(), HV::KRN::FileName(HV::PAL::fromNative(path)));
            track->setFileSize(static_cast<std::int32_t>((std::filesystem::file_size(path) + 512) / 1024));
            HV::DB::ID3Tag tag;
            if (tag.read(track, read) != HV::DB::kTagResultOk || tag.write(track, write) != HV::DB::kTagResultOk) {
                state.SkipWithError("a read or write failed");
                return;
            }
        }
        HV::KRN::RefCount::deleteQueuedObjects(false);
    }
    setPerFile(state);
}
BENCHMARK(BM_ReadWriteTags)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs step on every file of a fresh library, each iteration.
template <class Step>
void eachFile(benchmark::State& state, const char* failure, Step step) {
    Library library(false);
    for (auto _ : state) {
        for (const std::string& path : library.files()) {
            if (!step(path)) {
                state.SkipWithError(failure);
                return;
            }
        }
    }
    setPerFile(state);
}

void BM_CopyFiles(benchmark::State& state) {
    eachFile(state, "copy failed", [](const std::string& path) {
        std::error_code ec;
        std::filesystem::copy_file(path, path + ".copy", std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
    });
}
BENCHMARK(BM_CopyFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SafeReplaceFiles(benchmark::State& state) {
    eachFile(state, "replacement failed", [](const std::string& path) {
        HV::PAL::FileReplacement replacement;
        return replacement.begin(HV::PAL::fromNative(path), HV::PAL::EReplacementStart::kCopyOfTarget) && replacement.commit();
    });
}
BENCHMARK(BM_SafeReplaceFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MutagenPriv4K(benchmark::State& state) {
    Library library(false);
    const std::string command =
        "/usr/bin/python3 '" + (kSource / "id3_mutagen.py").string() + "' '" + library.root() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the mutagen script failed (python3-mutagen installed?)");
            return;
        }
    }
    setPerFile(state);
}
BENCHMARK(BM_MutagenPriv4K)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
