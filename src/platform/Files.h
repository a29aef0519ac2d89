// File and folder calls. Every path is given in the program's backslash form
// (see Text.h) and converted here; a path holding a NUL unit is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace HV::PAL {

// What tells a file apart from the same name holding another or a changed
// file: where it lives, its size and its modification and change times.
struct TargetIdentity {
    bool known = false;   // false: there was no file
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::pair<std::int64_t, std::int64_t> modified{0, 0};   // seconds, nanoseconds
    std::pair<std::int64_t, std::int64_t> changed{0, 0};
    bool operator==(const TargetIdentity& o) const {
        return known == o.known && device == o.device && inode == o.inode && size == o.size &&
               modified == o.modified && changed == o.changed;
    }
};

struct FileStatus {
    enum class Type { None, File, Directory, Other };
    Type type = Type::None;     // what the path names, symbolic links followed
    bool isSymlink = false;     // the path itself is a symbolic link
    std::uint64_t size = 0;     // bytes
    std::int64_t modifiedSec = 0;  std::int32_t modifiedNsec = 0;   // UTC seconds since 1970
    std::int64_t accessedSec = 0;  std::int32_t accessedNsec = 0;
    std::int64_t createdSec = 0;   std::int32_t createdNsec = 0;    // birth time, else the modification time
    bool writable = false;      // access(W_OK) succeeded and a write bit is set (root too)
};

// False when the path does not exist (a dangling link gives false) or cannot be read.
bool getStatus(const std::u16string& path, FileStatus& out);
// What the path names now (links followed); false when it names nothing.
bool pathIdentity(const std::u16string& path, TargetIdentity& out);

enum class CreateResult { Created, Exists, Failed };
// Creates a new empty file (O_CREAT | O_EXCL, mode 0666 & ~umask) and closes it.
CreateResult createNewFile(const std::u16string& path);

// One level, mode 0777 & ~umask. False when the folder exists already.
bool makeDirectory(const std::u16string& path);
// Removes an empty folder.
bool removeDirectory(const std::u16string& path);
// Removes a file or a symbolic link (never what it points to).
bool removeFile(const std::u16string& path);
// Moves without replacing an existing target; across file systems it copies
// and then removes the source.
bool moveFile(const std::u16string& source, const std::u16string& target);
// Copies the bytes and the permission bits. failIfExists: an existing target
// is refused, else it is replaced through a new file renamed over it (as
// FileReplacement does), so a failure midway leaves it whole. Copying a file
// onto itself fails.
bool copyFile(const std::u16string& source, const std::u16string& target, bool failIfExists);

struct DirectoryEntry {
    enum class Kind { File, Directory, DirectoryLink, Other };
    std::u16string name;   // converted with fromNative
    Kind kind = Kind::Other;
};
// Lists one folder without "." and "..", sorted by case-folded name, then by
// code units. DirectoryLink is a symbolic link to a folder (never descended
// by the program's walks). False when the folder cannot be read.
bool listDirectory(const std::u16string& path, std::vector<DirectoryEntry>& out);

// Asks the kernel to start reading the first count bytes of a regular file
// into memory, for a file that is read soon; returns at once. Anything else
// (missing, a FIFO, a device) is left alone.
void prefetchFile(const std::u16string& path, std::uint64_t count);

// fopen of a regular file with close-on-exec, for the modes "rb", "wb" and
// "r+b" (any other mode is refused). Like RegularFile::open it never blocks
// and refuses anything that is not a regular file; "wb" truncates only after
// that check.
std::FILE* openFile(const std::u16string& path, const char* mode);
// Size of an open file from fstat; false on failure.
bool fileSize(std::FILE* file, std::uint64_t& out);

// A regular file read and written at positions the caller gives, for callers
// that keep their own position and buffer (the file storage).
class RegularFile {
public:
    enum class Access {
        Read,        // the file must exist
        Write,       // created when missing (0666 & ~umask), emptied at open
        ReadWrite    // the file must exist
    };

    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens without ever blocking: a FIFO without a writer, a device or a
    // folder is refused here rather than hanging or failing at the first
    // read. Closes an open file first. False on any failure.
    bool open(const std::u16string& path, Access access);
    // False when the close reported an error (a deferred write error).
    bool close();
    bool isOpen() const { return fd_ >= 0; }

    // Reads up to count bytes at position, until count or the end of the
    // file. The bytes read, or -1 when an error came before any byte.
    std::int64_t readAt(std::uint64_t position, void* buffer, std::size_t count);
    // Writes every byte at position; false when any could not be written.
    bool writeAt(std::uint64_t position, const void* data, std::size_t count);
    // The file's size now.
    bool size(std::uint64_t& out) const;
    // What the open file is now; false when it cannot be asked.
    bool identity(TargetIdentity& out) const;

private:
    friend class FileReplacement;   // copies from an open file
    int fd_ = -1;
};

}  // namespace HV::PAL
