// What the fuzz targets that read into the collection model share: the
// process-wide state a run sets up once (the path registry and the container
// schema), a track as a file's read starts it, and a memory-only cover-art
// store per input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "coverart/CoverArtManager.h"
#include "krn/FileName.h"
#include "solm/MetadataContainer.h"

namespace fuzzmodel {

inline void setUpOnce() {
    static const bool ready = [] {
        HV::DB::PathRegistry::instance().init();
        HV::DB::buildMetadataSchema();
        return true;
    }();
    (void)ready;
}

// A new track for a file of fileBytes: as the reading path sets it, the
// file's size in KiB bounds the container.
inline HV::DB::ContentEntryTrackRef newTrack(std::size_t fileBytes) {
    HV::DB::ContentEntryTrackRef track = HV::DB::ContentEntryTrack::fromEntry(
        HV::DB::createContentEntry(HV::DB::kContentEntryTrack, HV::KRN::FileName(), nullptr, nullptr));
    if (track) track->setFileSize(static_cast<std::int32_t>((fileBytes + 512) / 1024));
    return track;
}

// The store for one input, so thumbnails do not pile up from input to input;
// at the end of the scope it goes, and so do the entries the input released.
class InputCoverArtStore {
public:
    InputCoverArtStore() : store_(HV::DB::CoverArtManager::create()) {
        if (!store_->init(HV::KRN::FileName())) __builtin_trap();
    }
    ~InputCoverArtStore() {
        HV::DB::CoverArtManager::destroy();
        HV::KRN::RefCount::deleteQueuedObjects(false);
    }
    InputCoverArtStore(const InputCoverArtStore&) = delete;
    InputCoverArtStore& operator=(const InputCoverArtStore&) = delete;

    HV::DB::CoverArtManager* get() const { return store_; }

private:
    HV::DB::CoverArtManager* store_;
};

}  // namespace fuzzmodel
