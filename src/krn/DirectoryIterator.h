// The folder walk: lists a folder (optionally with its subfolders), filtered
// by registered file type or file-type group.
//
// Each folder is read completely when the walk enters it and its entries come
// sorted (case-folded name, then code units), so runs are deterministic and
// no descriptors stay open. A folder comes before its contents. Symbolic
// links to folders are returned like folders but never descended, so a link
// loop cannot trap the walk; at most 100 levels are searched (a folder deeper
// than that is returned but not entered).
#pragma once

#include <cstdint>
#include <vector>

#include "krn/FileName.h"
#include "platform/Files.h"

namespace HV::KRN {

struct FileType;
struct FileTypeGroup;

class FileTypeFilter {
public:
    explicit FileTypeFilter(FileType* type) : isGroup(false), type(type) {}
    explicit FileTypeFilter(FileTypeGroup* group) : isGroup(true), group(group) {}

    // The "All Files" type, or the all-files group.
    bool isAllFilter() const;
    // The built-in "Directory" type.
    bool isDirectoriesOnly() const;
    // A missing type (none) matches only an all-filter.
    bool matches(const FileType* fileType) const;

    bool isGroup = false;
    FileType* type = nullptr;
    FileTypeGroup* group = nullptr;
};

class DirectoryIterator {
public:
    enum : std::uint32_t {
        kRecurse = 1u << 0,
        kResolveShortcuts = 1u << 1,   // entries whose extension begins with ".lnk"
        kNoUserInterface = 1u << 2
    };
    // The start folder and 99 nested levels.
    static constexpr int kMaxLevels = 100;

    // Walks volume + directory of the given name.
    DirectoryIterator(FileType* type, const FileName& directory, std::uint32_t flags);
    DirectoryIterator(FileTypeGroup* group, const FileName& directory, std::uint32_t flags);

    // The next entry that passes the filter; false when the walk is over.
    // depth, when given, receives the depth of the level at which the
    // returned entry was found (0 for the start folder).
    bool next(FileName& out, int* depth = nullptr);

private:
    struct Level {
        std::vector<PAL::DirectoryEntry> entries;
        std::size_t position = 0;
        bool started = false;
    };

    bool offerShortcut(const WString& name, FileName& out) const;
    bool offerFile(const WString& name, FileName& out) const;
    bool offerFolder(const WString& name, bool descend, FileName& out);

    std::uint32_t flags_;
    FileTypeFilter filter_;
    int depth_ = 0;
    std::vector<Level> levels_;
    WString folder_;   // volume + directory of the current level, ending in '\'
};

}  // namespace HV::KRN
