// The large library of the collection-file benchmarks, built once per
// process: 100,000 tracks with 16 cue points and loops each and the usual
// fields, and 500 playlists of 200 entries in 25 folders (one in fifty a
// history list with its records), plus the hidden "$COLLECTION" list, in a
// manager that writes collection files into a private temporary folder.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/ContentListVariants.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "BenchCollectionFile.h"
#include "collection-file/SvlDocument.h"
#include "krn/FileName.h"
#include "krn/NumberText.h"

namespace benchsvllibrary {

using namespace HV::DB;
using HV::KRN::FileName;
using HV::KRN::WString;

// Sizes of the library: 500 playlists × 200 entries give 100,000 list entries. The playlists
// spread over 25 folders, so each folder holds twenty.
constexpr int kTracks = 100000;
constexpr int kCuesPerTrack = 16;
constexpr int kFolders = 25;
constexpr int kPlaylists = 500;
constexpr int kPlaylistEntries = 200;

// One number into a printf-style pattern.
inline WString text(const char* pattern, int value) { return HV::KRN::formatWithInt(pattern, value); }

// Every value is derived from n alone, so track n is the same in every process. Twelve consecutive
// tracks share an album and four albums share an artist. For example, n = 100 gives album 8,
// artist 2 and track number 5.
inline ContentEntryTrackRef makeTrack(int n) {
    const int album = n / 12;
    const int artist = album / 4;
    ContentEntryTrackRef t =
        ContentEntryTrack::fromEntry(createContentEntry(kContentEntryTrack, FileName(), nullptr, nullptr));
    // The path ends in the seven-digit track number, so it differs for every n below 10,000,000.
    // The key that the manager hands back for a track comes from this location.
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
    // n % 800 / 10 spreads the BPM from 90.0 to 169.9 in steps of 0.1. For example, n = 1234 gives
    // 90 + 43.4 = 133.4.
    t->setBpm(90.0f + static_cast<float>(n % 800) / 10.0f);
    t->setBpmQuality(0.9f);
    t->setPeakDb(-0.25f - static_cast<float>(n % 7) * 0.1f);
    t->setPerceivedDb(-8.0f + static_cast<float>(n % 100) * 0.01f);
    AudioId id{};
    // Each byte is i * 31 + n cut to eight bits, so tracks 256 apart get the same audio id.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 31 + n);
    t->setAudioId(id);
    // Every fourth cue (c = 3, 7, 11, 15) is a loop of length 7.5 and the others are points. The
    // first eight get hotcues 0 to 7 and the rest kNoHotcue. The n * 0.001 term makes the starts
    // differ from track to track.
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
    // Order matters here. startAndMakeTarget starts the libraries and registers the collection
    // type before the registry and manager are touched. All tracks are also added before any
    // playlist looks them up by key.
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
            // p % 50 == 0 makes playlists 0, 50, …, 450 history lists, ten of the 500.
            const std::int32_t type = p % 50 == 0 ? kContentListHistory : kContentListPlain;
            ContentListRef list =
                manager_->createList(type, text("Folder %02d", p % kFolders) + text("\\Crate %03d", p), false);
            // The cast yields null for plain lists, so only history lists get history data.
            auto* history = dynamic_cast<ContentListHistory*>(list.get());
            for (int i = 0; i < kPlaylistEntries; ++i) {
                // Entries of one list are 31 tracks apart, and lists start 7919 apart. For
                // example, p = 3, i = 10 picks track 24,067. Since 199 × 31 stays below kTracks,
                // no track repeats within a list.
                const std::uint32_t key = keys[static_cast<std::size_t>((p * 7919 + i * 31) % kTracks)];
                list->insertEntry(manager_->getEntry(key), -1, false, false, false, nullptr, 0);
                // The record is set for position i right after the i-th entry goes in.
                if (history != nullptr) history->setHistoryData(i, 3600.0f + i * 200.5f, 2024 << 16 | 1 << 8 | 5, 245.25f, i % 4);
            }
        }
        // Objects queued for deletion while building are freed here, before any benchmark uses the
        // library.
        HV::KRN::RefCount::deleteQueuedObjects(false);
    }

    ContentCollectionMgr& manager() { return *manager_; }
    const FileName& file() const { return file_; }

private:
    ContentCollectionMgrRef manager_;
    FileName file_;
};

// The first call pays for building the whole library. C++ runs the initializer once even if first
// calls race, and the object is never destroyed, so nothing is torn down at exit.
inline Library& library() {
    static Library* instance = new Library();   // lives until the process ends
    return *instance;
}

}  // namespace benchsvllibrary
