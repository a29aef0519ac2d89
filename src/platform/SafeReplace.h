// The one way an audio file or a collection file is replaced.
//
// The new content goes into a file created with O_EXCL beside the target (same
// folder, so the same file system). commit() gives it the target's owner
// (group alone when the owner cannot be given), user attributes, access ACL
// and permission bits, flushes and closes it checking every result and
// renames it over the target; the folder is synced after the rename as far
// as it can be (the file itself is on disk before the rename either way). On
// any failure, or when the object dies uncommitted, the target is untouched
// and the new file is removed. A target that another program changed or
// replaced since begin is not replaced. A symbolic link target is resolved
// first, so the link stays a link; a target with other hard links is
// replaced under the name given, and the other names keep the old file. A
// target that exists and is not writable is refused. A process killed
// between begin and commit leaves the new file ".<name>.mfXXXXXX" behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/Files.h"

namespace HV::PAL {

// What the new file of a replacement starts as.
enum class EReplacementStart : std::uint8_t {
    kEmpty,
    // A copy of the target's bytes, read and written through a buffer: the
    // floor the benchmarks time a tag write against (a new target starts
    // empty).
    kCopyOfTarget
};

class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Prepares the new file, empty or as a copy of the target.
    bool begin(const std::u16string& target, EReplacementStart start = EReplacementStart::kEmpty);
    // As begin (without a copy), for a file of a store the program keeps for
    // itself: the target, links resolved, must lie inside folder (its own
    // links resolved as well), else it is refused. A link planted in the
    // store, to a file or in place of a subfolder, never leads the write out.
    bool beginWithin(const std::u16string& target, const std::u16string& folder);
    // Writes all bytes at the current position of the new file.
    bool write(const void* data, std::size_t count);
    // Writes count bytes of source at offset there, copied in the kernel
    // where the file system allows; false unless every byte was copied.
    bool copyFrom(const RegularFile& source, std::uint64_t offset, std::uint64_t count);
    // The new file's path (backslash form).
    const std::u16string& temporaryPath() const { return tempPath_; }
    // After a successful begin: the file that commit replaces (links
    // resolved), and whether the name given was a symbolic link, for a
    // caller that writes through a link only to a file it knows.
    const std::u16string& targetPath() const { return targetPath_; }
    bool throughLink() const { return throughLink_; }
    // The target as it was at begin (not known for a new target); commit
    // replaces only that file.
    const TargetIdentity& targetIdentity() const { return identity_; }
    // True only when every write succeeded, the data reached the disk, the
    // target was still the file it was at begin, and the rename took place.
    bool commit();
    // Drops the new file; the target stays as it was.
    void abort();
    bool isOpen() const { return fd_ >= 0; }

private:
    bool start(const std::u16string& target, const std::u16string* within, EReplacementStart startAs);

    int fd_ = -1;
    bool failed_ = false;
    std::u16string targetPath_;   // link resolved
    bool throughLink_ = false;
    std::u16string tempPath_;
    TargetIdentity identity_;     // the target when begun
};

// Replaces (or creates) target with the given bytes through FileReplacement.
bool replaceFileContents(const std::u16string& target, const void* data, std::size_t count);

}  // namespace HV::PAL
