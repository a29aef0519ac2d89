// The one way an audio file or a collection file is replaced.
//
// The new content goes into a file created with O_EXCL beside the target (same
// folder, so the same file system). commit() flushes and closes it checking
// every result, gives it the target's permission bits and renames it over the
// target. On any failure, or when the object dies uncommitted, the target is
// untouched and the new file is removed. A symbolic link target is resolved
// first, so the link stays a link. A target that exists and is not writable is
// refused.
#pragma once

#include <cstddef>
#include <string>

namespace HV::PAL {

class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Prepares the new file. copyContent: it starts as a copy of the target's
    // bytes (for libraries that edit a file in place by path).
    bool begin(const std::u16string& target, bool copyContent = false);
    // As begin (without a copy), for a file of a store the program keeps for
    // itself: the target, links resolved, must lie inside folder (its own
    // links resolved as well), else it is refused. A link planted in the
    // store, to a file or in place of a subfolder, never leads the write out.
    bool beginWithin(const std::u16string& target, const std::u16string& folder);
    // Writes all bytes at the current position of the new file.
    bool write(const void* data, std::size_t count);
    // The new file, open for reading and writing, and its path (backslash form).
    int descriptor() const { return fd_; }
    const std::u16string& temporaryPath() const { return tempPath_; }
    // True only when every write succeeded, the data reached the disk and the
    // rename took place.
    bool commit();
    // Drops the new file; the target stays as it was.
    void abort();
    bool isOpen() const { return fd_ >= 0; }

private:
    bool start(const std::u16string& target, const std::u16string* within, bool copyContent);

    int fd_ = -1;
    bool failed_ = false;
    std::u16string targetPath_;   // link resolved
    std::u16string tempPath_;
};

// Replaces (or creates) target with the given bytes through FileReplacement.
bool replaceFileContents(const std::u16string& target, const void* data, std::size_t count);

}  // namespace HV::PAL
