// The base of the collection-model tests. Entries find their paths in the
// process-wide registry; every entry a test made is deleted before the
// registry goes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"

namespace HV::DB {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { PathRegistry::instance().init(); }
    void TearDown() override {
        KRN::RefCount::deleteQueuedObjects(false);
        PathRegistry::destroyInstance();
    }

    // A new track made as a reader makes it, at path when one is given;
    // from is the collection it is made for, if any.
    static ContentEntryTrackRef makeTrack(const std::u16string& path = std::u16string(),
                                          ContentCollection* from = nullptr) {
        ContentEntryTrackRef track =
            ContentEntryTrack::fromEntry(createContentEntry(kContentEntryTrack, KRN::FileName(), nullptr, from));
        if (track && !path.empty()) track->setLocation(KRN::WString(), KRN::FileName(KRN::WString(path)));
        return track;
    }
};

// A cue point with every field given.
inline ContentEntryTrackCue makeCue(const std::u16string& name, std::int32_t type, double start, double length,
                                    std::int32_t repeats, std::int32_t hotcue, std::int32_t order = 0) {
    ContentEntryTrackCue cue;
    cue.setName(name);
    cue.setType(type);
    cue.setStart(start);
    cue.setLength(length);
    cue.setRepeats(repeats);
    cue.setHotcue(hotcue);
    cue.setDisplayOrder(order);
    return cue;
}

}  // namespace HV::DB
