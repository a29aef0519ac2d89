// A collection listener that records every notification it gets.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Database/CommitQueues.h"

namespace HV::DB {

class RecordingListener : public ContentCollectionListener {
public:
    void progressChanged(std::int32_t, float) override {}
    void entriesChanged(const ChangedKeys& keys) override { entryCalls.push_back(keys); }
    void listsChanged(const ChangedPaths& paths) override { listCalls.push_back(paths); }

    std::vector<ChangedKeys> entryCalls;
    std::vector<ChangedPaths> listCalls;
};

}  // namespace HV::DB
