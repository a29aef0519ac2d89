// The entries an import releases (a track read from the Serato files, the
// copies a tag read makes, a crate's temporary list) are deleted on the way
// rather than left to the deletion thread, whose idle priority lets a busy
// machine put it off for the whole of a large library, each entry's memory
// held meanwhile.
#pragma once

#include <cstddef>

#include "Base/Utils/RefCount.h"

namespace HV::Importer {

class ReleasedEntries {
public:
    // Counts a track; every kTracksPerDeletion-th deletes what was released.
    void countTrack() {
        if (++tracks_ % kTracksPerDeletion == 0) deleteNow();
    }
    // Deletes what was released so far.
    static void deleteNow() { KRN::RefCount::deleteQueuedObjects(false); }

private:
    static constexpr std::size_t kTracksPerDeletion = 1024;
    std::size_t tracks_ = 0;
};

}  // namespace HV::Importer
