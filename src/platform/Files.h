// File and folder calls. Every path is given in the program's backslash form
// (see Text.h) and converted here; a path holding a NUL unit is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace HV::PAL {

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

// fopen with close-on-exec added to the mode ("rb", "wb", "r+b").
std::FILE* openFile(const std::u16string& path, const char* mode);
// Size of an open file from fstat; false on failure.
bool fileSize(std::FILE* file, std::uint64_t& out);

}  // namespace HV::PAL
