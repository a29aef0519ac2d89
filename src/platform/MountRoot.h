// The root of the volume that holds a file. A library file may name its
// tracks relative to "the root of its volume"; on Linux that root is the
// mount point of the file system holding the library file.
//
// The look-up can be replaced, so tests can put a library on a volume of
// their choosing (a root with spaces, a nested mount) without mounting one.
#pragma once

#include <functional>
#include <string>

namespace HV::PAL {

// Gives the volume root of a path in backslash form: no trailing separator
// except for the root file system ("\").
using VolumeRootLookup = std::function<std::u16string(const std::u16string& path)>;

// The volume root of path (backslash form) through the installed look-up;
// by default the mount point of the file system that holds the path once its
// links are resolved (mountPointOf).
std::u16string volumeRootOf(const std::u16string& path);

// Installs a look-up in place of the real one; an empty one puts the real one
// back. Gives the look-up that was installed (empty for the real one).
VolumeRootLookup setVolumeRootLookup(VolumeRootLookup lookup);

// Installs a look-up for its own lifetime and then puts the previous back.
class ScopedVolumeRootLookup {
public:
    explicit ScopedVolumeRootLookup(VolumeRootLookup lookup) : previous_(setVolumeRootLookup(std::move(lookup))) {}
    ~ScopedVolumeRootLookup() { setVolumeRootLookup(std::move(previous_)); }
    ScopedVolumeRootLookup(const ScopedVolumeRootLookup&) = delete;
    ScopedVolumeRootLookup& operator=(const ScopedVolumeRootLookup&) = delete;

private:
    VolumeRootLookup previous_;
};

}  // namespace HV::PAL
