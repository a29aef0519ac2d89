// What the fuzz targets that read into the collection model share: the
// process-wide state a run sets up once (the path registry and the container
// schema), and a memory-only cover-art store per input.
#pragma once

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
