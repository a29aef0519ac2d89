// The base of the collection-model tests. Entries find their paths in the
// process-wide registry; every entry a test made is deleted before the
// registry goes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/EntryJobQueue.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "krn/FileName.h"

namespace HV::DB {

// A new track made as a reader makes one: at path when one is given, for
// the collection `from`, with the host whose job queue it uses, and with the
// folder a moved file is looked for in (the factory's file name). The one
// way the tests make tracks.
inline ContentEntryTrackRef makeTrack(const std::u16string& path = std::u16string(), ContentCollection* from = nullptr,
                                      EntryHost* host = nullptr, const std::u16string& alternative = std::u16string()) {
    ContentEntryTrackRef track = ContentEntryTrack::fromEntry(
        createContentEntry(kContentEntryTrack, KRN::FileName(alternative), asHostPointer(host), from));
    if (track && !path.empty()) track->setLocation(KRN::WString(), KRN::FileName(KRN::WString(path)));
    return track;
}

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { PathRegistry::instance().init(); }
    void TearDown() override {
        KRN::RefCount::deleteQueuedObjects(false);
        PathRegistry::destroyInstance();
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
