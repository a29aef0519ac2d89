// The collection model at library scale: 100,000 tracks, each with 20 fields
// set, committed through the collection manager with "$COLLECTION" open (as
// a database run does), then 50 playlists of 2,000 entries each filled from
// the collection (as the crates are).
//
// Counters: time_per_track is wall time per committed track (the playlist
// fill included). heap_bytes_per_track is the heap in use after the run minus
// before (glibc's mallinfo2); peak_rss_bytes_per_track the growth of the
// process's resident high-water mark (VmHWM) during the first run, divided
// by the track count: only the first run is meaningful, later ones reuse
// pages. The track entries and their paths are built outside the timing,
// and each run starts with an empty path registry.
//
// Edits in the middle of one large playlist (20,000 tracks of the
// collection), plain and history lists alike: BM_FrontInserts inserts every
// track at position 0, so each insert moves every item already there;
// BM_RemoveKeys takes 2,000 keys, every tenth item, out of the full list in
// one call, as the manager's removeEntries does for every playlist.
// time_per_item is the time per inserted or removed item.
//
//   bench_collection
#include <benchmark/benchmark.h>


#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"

#include "BenchCounters.h"
#include "BenchMemory.h"

namespace {

using namespace HV::DB;
using HV::KRN::FileName;
using HV::KRN::WString;
using benchcounters::timePerItem;

constexpr int kTracks = 100000;
constexpr int kPlaylists = 50;
constexpr int kPlaylistEntries = 2000;
constexpr int kEditedListItems = 20000;
constexpr int kRemovedKeys = 2000;

WString widen(const std::string& text) { return WString(text.begin(), text.end()); }

template <class... Numbers>
WString format(const char* pattern, Numbers... numbers) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, numbers...);
    return widen(text);
}


// A track as a tag reader would hand it over: 20 fields and its location.
ContentEntryTrackRef makeTrack(int n) {
    const int album = n / 12;
    const int artist = album / 4;
    ContentEntryTrackRef t =
        ContentEntryTrack::fromEntry(createContentEntry(kContentEntryTrack, FileName(), nullptr, nullptr));
    t->setLocation(WString(),
                   FileName(format("\\home\\dj\\Music\\Artist %04d\\Album %05d\\Track %07d.mp3", artist, album, n)));
    t->setTitle(format("Track title %07d", n));
    t->setArtist(format("Artist %04d", artist));
    t->setAlbum(format("Album %05d", album));
    t->setGenre(format("Genre %02d", n % 30));
    t->setLabel(format("Label %03d", artist % 300));
    t->setComment(format("Comment for track %07d", n));
    t->setRating(format("%d", n % 6));
    t->setRemixer(format("Remixer %04d", n % 5000));
    t->setProducer(format("Producer %04d", artist % 1000));
    t->setMix(WString(n % 2 == 0 ? u"Original Mix" : u"Extended Mix"));
    t->setCatalogNo(format("CAT-%05d", album));
    t->setComposer(format("Composer %04d", artist));
    t->setGrouping(format("Group %d", n % 10));
    t->setKey(format("%dA", n % 12 + 1));
    t->setCoverArtId(format("%05d/cover%07d", album % 100, album));
    t->setBitrate(320000);
    t->setBpm(90.0f + static_cast<float>(n % 800) / 10.0f);
    t->setPlaytime(180 + n % 240);
    t->setPlayCount(n % 50);
    t->setBpmQuality(1.0f);
    return t;
}

void BM_CommitTracksAndPlaylists(benchmark::State& state) {
    double heapPerTrack = 0, peakPerTrack = 0;
    bool first = true;
    std::size_t stored = 0, listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PathRegistry::instance().init();
        std::vector<ContentEntryTrackRef> tracks;
        tracks.reserve(kTracks);
        for (int n = 0; n < kTracks; ++n) tracks.push_back(makeTrack(n));
        const benchmemory::Growth memory;
        state.ResumeTiming();

        ContentCollectionMgrRef manager = ContentCollectionMgr::create();
        manager->setCollectionListOpen(true);
        for (const ContentEntryTrackRef& track : tracks) manager->addEntry(track);
        for (int p = 0; p < kPlaylists; ++p) {
            ContentListRef list = manager->createList(kContentListPlain, format("Crates\\Crate %02d", p), false);
            for (int i = 0; i < kPlaylistEntries; ++i) {
                const std::uint32_t key = tracks[(p * 7919 + i * 31) % kTracks]->getLocationIndex();
                list->insertEntry(manager->getEntry(key), -1, false, false, false, nullptr, 0);
            }
        }

        state.PauseTiming();
        stored = manager->collection().size();
        listed = 0;
        for (const auto& entry : manager->pathMap())
            if (entry.second->list()) listed += static_cast<std::size_t>(entry.second->list()->size());
        if (first) {
            heapPerTrack = memory.heapPerItem(kTracks);
            peakPerTrack = memory.peakPerItem(kTracks);
            first = false;
        }
        manager->clearAll();
        manager->reset(false);
        manager.reset();
        tracks.clear();
        HV::KRN::RefCount::deleteQueuedObjects(false);
        PathRegistry::destroyInstance();
        state.ResumeTiming();
    }
    if (stored != static_cast<std::size_t>(kTracks) ||
        listed != static_cast<std::size_t>(kTracks + kPlaylists * kPlaylistEntries)) {
        state.SkipWithError("the model does not hold what was committed");
    }
    state.counters["time_per_track"] = timePerItem(kTracks);
    state.counters["heap_bytes_per_track"] = heapPerTrack;
    state.counters["peak_rss_bytes_per_track"] = peakPerTrack;
}

// A manager holding kEditedListItems tracks, for the list edits.
class EditedCollection {
public:
    EditedCollection() {
        PathRegistry::instance().init();
        manager_ = ContentCollectionMgr::create();
        for (int n = 0; n < kEditedListItems; ++n) {
            ContentEntryTrackRef track = makeTrack(n);
            manager_->addEntry(track);
            keys_.push_back(track->getLocationIndex());
        }
        for (std::uint32_t key : keys_) entries_.push_back(manager_->getEntry(key));
    }
    ~EditedCollection() {
        entries_.clear();
        manager_->clearAll();
        manager_->reset(false);
        manager_.reset();
        HV::KRN::RefCount::deleteQueuedObjects(false);
        PathRegistry::destroyInstance();
    }
    EditedCollection(const EditedCollection&) = delete;
    EditedCollection& operator=(const EditedCollection&) = delete;

    ContentCollectionMgr& manager() { return *manager_; }
    const std::vector<std::uint32_t>& keys() const { return keys_; }
    // The stored entries, in key order.
    const std::vector<ContentEntryRef>& entries() const { return entries_; }
    ContentListRef newList(std::int32_t type) {
        return manager_->createList(type, format("Edited %d", ++lists_), false);
    }
    // Takes the list out of the tree and deletes it.
    void dropList(ContentListRef& list) {
        const WString name = list->getName();
        list.reset();
        manager_->removeList(name);
        HV::KRN::RefCount::deleteQueuedObjects(false);
    }

private:
    ContentCollectionMgrRef manager_;
    std::vector<std::uint32_t> keys_;
    std::vector<ContentEntryRef> entries_;
    int lists_ = 0;
};

void BM_FrontInserts(benchmark::State& state) {
    EditedCollection model;
    bool complete = true;
    for (auto _ : state) {
        state.PauseTiming();
        ContentListRef list = model.newList(static_cast<std::int32_t>(state.range(0)));
        state.ResumeTiming();
        for (const ContentEntryRef& entry : model.entries()) list->insertEntry(entry, 0, false, false, false, nullptr, 0);
        state.PauseTiming();
        complete = complete && list->size() == kEditedListItems &&
                   list->itemAt(0)->key == model.keys().back() && list->itemAt(kEditedListItems - 1)->key == model.keys().front();
        model.dropList(list);
        state.ResumeTiming();
    }
    if (!complete) state.SkipWithError("the list does not hold the inserted tracks in reverse order");
    state.counters["time_per_item"] = timePerItem(kEditedListItems);
}

void BM_RemoveKeys(benchmark::State& state) {
    EditedCollection model;
    std::vector<std::uint32_t> removed;
    for (int n = 0; n < kEditedListItems; n += kEditedListItems / kRemovedKeys) removed.push_back(model.keys()[n]);
    bool complete = true;
    for (auto _ : state) {
        state.PauseTiming();
        ContentListRef list = model.newList(static_cast<std::int32_t>(state.range(0)));
        for (const ContentEntryRef& entry : model.entries()) list->insertEntry(entry, -1, false, false, false, nullptr, 0);
        state.ResumeTiming();
        list->removeEntriesByKey(removed);
        state.PauseTiming();
        complete = complete && list->size() == kEditedListItems - kRemovedKeys &&
                   list->itemAt(0)->key == model.keys()[1];
        model.dropList(list);
        state.ResumeTiming();
    }
    if (!complete) state.SkipWithError("the list does not hold the remaining tracks");
    state.counters["time_per_item"] = timePerItem(kRemovedKeys);
}

}  // namespace

BENCHMARK(BM_CommitTracksAndPlaylists)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FrontInserts)->ArgName("type")->Arg(kContentListPlain)->Arg(kContentListHistory)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveKeys)->ArgName("type")->Arg(kContentListPlain)->Arg(kContentListHistory)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
