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

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/ContentListVariants.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "BenchCollectionFile.h"
#include "BenchMemory.h"
#include "collection-file/SvlDocument.h"
#include "krn/FileName.h"
#include "krn/NumberText.h"
#include "platform/Text.h"

namespace {

using namespace HV::DB;
using HV::KRN::FileName;
using HV::KRN::WString;

constexpr int kTracks = 100000;
constexpr int kCuesPerTrack = 16;
constexpr int kFolders = 25;
constexpr int kPlaylists = 500;
constexpr int kPlaylistEntries = 200;

// One number into a printf-style pattern.
WString text(const char* pattern, int value) { return HV::KRN::formatWithInt(pattern, value); }

ContentEntryTrackRef makeTrack(int n) {
    const int album = n / 12;
    const int artist = album / 4;
    ContentEntryTrackRef t =
        ContentEntryTrack::fromEntry(createContentEntry(kContentEntryTrack, FileName(), nullptr, nullptr));
    t->setLocation(WString(),
                   FileName(u"\\home\\dj\\Music\\" + text("Artist %04d", artist) + u"\\" + text("Album %05d", album) +
                            u"\\" + text("%02d", n % 12 + 1) + text(" Track %07d.mp3", n)));
    t->setTitle(text("Track title %07d (Extended Mix) & \"More\"", n));
    t->setArtist(text("Artist %04d feat. Somebody", artist));
    t->setAlbum(text("Album %05d", album));
    t->setTrackNumber(n % 12 + 1);
    t->setOfTracks(12);
    t->setGenre(text("Genre %02d", n % 30));
    t->setLabel(text("Label %03d", artist % 300));
    t->setComment(text("Comment for track %07d", n));
    t->setKey(text("%dA", n % 12 + 1));
    t->setCoverArtId(text("%03d", album % 128) + text("\\COVERART%020d", album));
    t->setBitrate(320000);
    t->setPlaytime(180 + n % 240);
    t->setPlayCount(n % 50);
    t->setImportDate(2020 + n % 5, n % 12 + 1, n % 28 + 1);
    t->setFileSize(8000 + n % 4000);
    t->setBpm(90.0f + static_cast<float>(n % 800) / 10.0f);
    t->setBpmQuality(0.9f);
    t->setPeakDb(-0.25f - static_cast<float>(n % 7) * 0.1f);
    t->setPerceivedDb(-8.0f + static_cast<float>(n % 100) * 0.01f);
    AudioId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 31 + n);
    t->setAudioId(id);
    for (int c = 0; c < kCuesPerTrack; ++c) {
        ContentEntryTrackCue cue;
        cue.setName(text("Cue %d", c + 1));
        cue.setDisplayOrder(c);
        const bool loop = c % 4 == 3;
        cue.setType(loop ? ContentEntryTrackCue::kTypeLoop : ContentEntryTrackCue::kTypeCue);
        cue.setStart(1.5 + c * 15.123456789 + n * 0.001);
        cue.setLength(loop ? 7.5 : 0.0);
        cue.setHotcue(c < 8 ? c : ContentEntryTrackCue::kNoHotcue);
        t->insertCue(cue, false);
    }
    return t;
}

// Library start-up, the model and the target, once for the process.
class Library {
public:
    Library() {
        file_ = benchcollectionfile::startAndMakeTarget(u"Mirafold.svl");

        PathRegistry::instance().init();
        manager_ = ContentCollectionMgr::create();
        manager_->setStampImportDate(false);
        manager_->setCollectionListOpen(true);
        manager_->setCollectionFileWriter(SvlSax::collectionFileWriter());
        std::vector<std::uint32_t> keys;
        keys.reserve(kTracks);
        for (int n = 0; n < kTracks; ++n) {
            ContentEntryTrackRef track = makeTrack(n);
            manager_->addEntry(track);
            keys.push_back(track->getLocationIndex());
        }
        for (int p = 0; p < kPlaylists; ++p) {
            const std::int32_t type = p % 50 == 0 ? kContentListHistory : kContentListPlain;
            ContentListRef list =
                manager_->createList(type, text("Folder %02d", p % kFolders) + text("\\Crate %03d", p), false);
            auto* history = dynamic_cast<ContentListHistory*>(list.get());
            for (int i = 0; i < kPlaylistEntries; ++i) {
                const std::uint32_t key = keys[static_cast<std::size_t>((p * 7919 + i * 31) % kTracks)];
                list->insertEntry(manager_->getEntry(key), -1, false, false, false, nullptr, 0);
                if (history != nullptr) history->setHistoryData(i, 3600.0f + i * 200.5f, 2024 << 16 | 1 << 8 | 5, 245.25f, i % 4);
            }
        }
        HV::KRN::RefCount::deleteQueuedObjects(false);
    }

    ContentCollectionMgr& manager() { return *manager_; }
    const FileName& file() const { return file_; }

private:
    ContentCollectionMgrRef manager_;
    FileName file_;
};

Library& library() {
    static Library* instance = new Library();   // lives until the process ends
    return *instance;
}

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
