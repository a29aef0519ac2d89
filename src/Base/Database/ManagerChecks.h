// The run-time checks of the collection manager. They are reported under
// the manager's fixed source name and their fixed numbers, wherever the
// check itself is made (the commit queues, the playlist tree).
#pragma once

#include "krn/Assert.h"

namespace HV::DB {

inline constexpr char kManagerCheckSource[] = "..\\Base\\Database\\ContentCollectionMgr";

enum EManagerCheck : int {
    kCheckForeignEntryCommit = 937,     // an entry commit refused on a foreign thread
    kCheckForeignListCommit = 1457,     // a list commit refused on a foreign thread
    kCheckEmptyListPath = 1563,         // createList with an empty path
    kCheckForeignCreateFolder = 1586    // createFolder on a foreign thread
};

// Reports the check when the condition is false; gives the condition.
inline bool managerCheck(bool condition, EManagerCheck check) {
    return HV::KRN::rtCheck(condition, kManagerCheckSource, check);
}

}  // namespace HV::DB
