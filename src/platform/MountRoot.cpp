#include "platform/MountRoot.h"

#include <mutex>
#include <utility>

#include "platform/Folders.h"

namespace HV::PAL {

namespace {

std::mutex gLookupMutex;
VolumeRootLookup gLookup;   // empty: the real look-up

}  // namespace

std::u16string volumeRootOf(const std::u16string& path) {
    VolumeRootLookup lookup;
    {
        std::lock_guard<std::mutex> hold(gLookupMutex);
        lookup = gLookup;
    }
    return lookup ? lookup(path) : mountPointOf(path);
}

VolumeRootLookup setVolumeRootLookup(VolumeRootLookup lookup) {
    std::lock_guard<std::mutex> hold(gLookupMutex);
    std::swap(gLookup, lookup);
    return lookup;
}

}  // namespace HV::PAL
