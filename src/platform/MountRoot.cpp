/*
 * Holds the replaceable volume-root look-up behind a mutex, falling back to mountPointOf when none
 * is installed.
 */
#include "platform/MountRoot.h"

#include <mutex>
#include <utility>

#include "platform/Folders.h"

namespace HV::PAL {

namespace {

std::mutex g_lookupMutex;
VolumeRootLookup g_lookup;   // empty: the real look-up

}  // namespace

std::u16string volumeRootOf(const std::u16string& path) {
    VolumeRootLookup lookup;
    {
        std::lock_guard<std::mutex> hold(g_lookupMutex);
        // Copied so the look-up runs after the lock is released; a look-up that called
        // setVolumeRootLookup would otherwise deadlock.
        lookup = g_lookup;
    }
    return lookup ? lookup(path) : mountPointOf(path);
}

VolumeRootLookup setVolumeRootLookup(VolumeRootLookup lookup) {
    std::lock_guard<std::mutex> hold(g_lookupMutex);
    std::swap(g_lookup, lookup);
    return lookup;
}

}  // namespace HV::PAL
