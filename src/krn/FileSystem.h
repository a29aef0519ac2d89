// File-system services on FileNames: existence tests, folders, the working
// and music folders, file moves and copies, and file information. Every call
// goes through src/platform; failures are reported by the result only.
#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "krn/FileName.h"

namespace HV::KRN {

struct FileInfo {
    boost::posix_time::ptime created;    // UTC
    boost::posix_time::ptime modified;   // UTC
    boost::posix_time::ptime accessed;   // UTC
    std::uint32_t sizeKiB = 0;           // (bytes + 512) / 1024, cut to 32 bits
    std::uint32_t attributes = 0;        // kAttribute* bits
};

enum : std::uint32_t {
    kAttributeReadOnly = 1,
    kAttributeHidden = 2,
    kAttributeSystem = 4   // never set on Linux
};

// The shell folder id of the user's music folder.
constexpr int kSpecialFolderMusic = 13;

// True when the path names an existing entry (links followed). A path ending
// in '\' is never found: folders are tested with directoryExists.
bool fileExists(const FileName& fileName);
// True when volume + directory of the name is an existing folder.
bool directoryExists(const FileName& fileName);
// A file name (kFileKindFile) with a file type only: true when the file
// exists or was created empty.
bool createFileIfMissing(const FileName& fileName);
// Creates the one folder volume + directory (parents are not created); an
// existing folder counts as success.
bool createDirectory(const FileName& fileName);
// Removes the empty folder volume + directory.
bool removeDirectory(const FileName& fileName);
// Deletes a folder tree (a kFileKindDirectory name only) inside the
// program's private working folder; links are removed, never followed.
bool deleteFolderTree(const FileName& folder);

// The program's private working folder as a directory name; out is cleared first.
bool getTempFolder(FileName& out);
// Only kSpecialFolderMusic is known; on failure out is left unchanged.
bool getSpecialFolder(int shellFolderId, FileName& out);
bool getMusicFolder(FileName& out);

// Moving never replaces an existing target.
bool moveFile(const FileName& source, const FileName& target);
bool copyFile(const FileName& source, const FileName& target, bool failIfExists);
bool deleteFile(const FileName& fileName);

bool getFileInfo(const FileName& fileName, FileInfo& out);

}  // namespace HV::KRN
