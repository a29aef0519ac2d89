// The one way an audio file or a collection file is replaced.
//
// The new content goes into a file created with O_EXCL beside the target (same
// folder, so the same file system). commit() gives it the target's owner
// (group alone when the owner cannot be given), user attributes, access ACL
// and permission bits, flushes and closes it checking every result and lets
// it take the target's name; the folder is synced after that as far as it
// can be (the file itself is on disk before the name changes either way). On
// any failure, a throw included, or when the object dies uncommitted, the
// target is untouched and the new file is removed.
//
// A target that another program changed, replaced or made since begin is
// not replaced. The last look at the target comes after the slow sync, as
// close to the change of names as the file system allows: where it can
// exchange two names atomically (renameat2), the new file and the target
// swap names and the old file, then under the new file's name, is looked at
// once more; written since begin (its size or modification time changed),
// it gets its name back and the new file goes. Elsewhere the target is
// checked right before a plain rename. What can still be lost: a write into
// the old file through a descriptor opened before the change of names, made
// after that last look (it lands in the old file, which keeps no name but its
// other hard links), and, without the exchange, a write in the moment
// between the check and the rename.
//
// A symbolic link target is resolved first, so the link stays a link; a
// target with other hard links is replaced under the name given, and the
// other names keep the old file. A target that exists and is not writable
// is refused. A process killed between begin and commit leaves the new file
// ".<name>.mfXXXXXX" behind; killed right after the exchange of names, the
// old file under that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Native forms, so the new file can be removed without allocating.
    std::string tempNative_;
    std::string targetNative_;    // link resolved
    std::u16string targetPath_;
    bool throughLink_ = false;
    std::u16string tempPath_;
    TargetIdentity identity_;     // the target when begun
};

// Replaces (or creates) target with the given bytes through FileReplacement.
bool replaceFileContents(const std::u16string& target, const void* data, std::size_t count);

// Test hooks on a replacement's steps, each called with the target's native
// path (links resolved) on the thread doing the step. Set while no
// replacement runs; empty functions call nothing.
struct ReplacementHooksForTest {
    // The new file was made beside the target.
    std::function<void(const std::string& target)> created;
    // The new file is complete, on disk and closed; the target is checked next.
    std::function<void(const std::string& target)> synced;
    // The target was checked a last time; the new file takes its name next.
    std::function<void(const std::string& target)> checked;
    // False: the file system is taken to refuse renameat2's flags (no atomic
    // exchange of two names, no rename that leaves an existing name alone).
    bool renameFlagsSupported = true;
};
void setReplacementHooksForTest(ReplacementHooksForTest hooks);

}  // namespace HV::PAL
