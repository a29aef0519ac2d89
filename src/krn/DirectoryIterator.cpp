#include "krn/DirectoryIterator.h"

#include "krn/FileTypeRegistry.h"
#include "krn/Shortcut.h"
#include "platform/Text.h"

namespace HV::KRN {

namespace {

// The extension is split as FileName does: from the last '.', unless that dot
// starts the name (".lnk" alone is a name without an extension).
bool hasShortcutExtension(const WString& name) {
    const std::size_t dot = name.rfind(u'.');
    if (dot == WString::npos || dot == 0 || name.size() - dot < 4) return false;
    return PAL::equalsFolded(WStringView(name).substr(dot, 4), u".lnk");
}

}  // namespace

bool FileTypeFilter::isAllFilter() const {
    if (isGroup) return group != nullptr && group == FileTypeRegistry::allFilesGroup();
    return type != nullptr && type == FileTypeRegistry::builtinType(kFileTypeAllFiles);
}

bool FileTypeFilter::isDirectoriesOnly() const {
    return !isGroup && type != nullptr && type == FileTypeRegistry::builtinType(kFileTypeDirectory);
}

bool FileTypeFilter::matches(const FileType* fileType) const {
    if (isAllFilter()) return true;
    if (fileType == nullptr) return false;
    if (isGroup) return group != nullptr && FileTypeRegistry::isTypeInGroup(fileType, group);
    return fileType == type;
}

DirectoryIterator::DirectoryIterator(FileType* type, const FileName& directory, std::uint32_t flags)
    : flags_(flags), filter_(type) {
    levels_.emplace_back();
    folder_ = directory.getDirectory(true);
    if (!folder_.empty() && folder_.back() != u'\\') folder_ += u'\\';
}

DirectoryIterator::DirectoryIterator(FileTypeGroup* group, const FileName& directory, std::uint32_t flags)
    : flags_(flags), filter_(group) {
    levels_.emplace_back();
    folder_ = directory.getDirectory(true);
    if (!folder_.empty() && folder_.back() != u'\\') folder_ += u'\\';
}

bool DirectoryIterator::next(FileName& out, int* depth) {
    for (;;) {
        out.clear();
        Level& level = levels_.back();
        if (!level.started) {
            level.started = true;
            level.position = 0;
            // A folder that cannot be read is passed over like an empty one.
            if (folder_.empty() || !PAL::listDirectory(folder_, level.entries)) level.entries.clear();
        }
        if (level.position >= level.entries.size()) {
            if (depth_ == 0) {
                level.entries.clear();
                return false;   // stays at its end
            }
            levels_.pop_back();
            --depth_;
            folder_ = parentDirectory(folder_);
            continue;
        }
        // A copy: descending below adds a level and moves the level list.
        const PAL::DirectoryEntry entry = level.entries[level.position++];
        if (depth) *depth = depth_;
        if (entry.name.empty() || entry.name == u"." || entry.name == u"..") continue;

        if ((flags_ & kResolveShortcuts) && hasShortcutExtension(entry.name)) {
            if (offerShortcut(entry.name, out)) return true;
            continue;
        }
        switch (entry.kind) {
        case PAL::DirectoryEntry::Kind::File:
            if (offerFile(entry.name, out)) return true;
            break;
        case PAL::DirectoryEntry::Kind::Directory:
            if (offerFolder(entry.name, (flags_ & kRecurse) && depth_ + 1 < kMaxLevels, out)) return true;
            break;
        case PAL::DirectoryEntry::Kind::DirectoryLink:
            // Returned like a folder, never entered: links may form loops.
            if (offerFolder(entry.name, false, out)) return true;
            break;
        case PAL::DirectoryEntry::Kind::Other:
            // Pipes, sockets, devices and dangling links are not files a
            // reader could take (opening a pipe would block the run).
            break;
        }
        out.clear();
    }
}

bool DirectoryIterator::offerShortcut(const WString& name, FileName& out) const {
    FileName resolved;
    if (!resolveShortcut(folder_ + name, resolved, (flags_ & kNoUserInterface) != 0)) return false;
    if (resolved.kind() == kFileKindFile) {
        if (filter_.isDirectoriesOnly()) return false;
        FileName::updateFileType(resolved);
        if (!filter_.matches(resolved.fileType())) return false;
    } else if (resolved.kind() == kFileKindDirectory) {
        // A shortcut is never descended into.
        if (!filter_.isAllFilter() && !filter_.isDirectoriesOnly()) return false;
    } else {
        return false;
    }
    out = resolved;
    return true;
}

bool DirectoryIterator::offerFile(const WString& name, FileName& out) const {
    if (filter_.isDirectoriesOnly()) return false;
    out.setDirectory(folder_, true);
    out.setName(name, true);
    FileName::updateFileType(out);
    return filter_.matches(out.fileType());
}

bool DirectoryIterator::offerFolder(const WString& name, bool descend, FileName& out) {
    const WString folder = folder_ + name + u'\\';
    if (descend) {
        levels_.emplace_back();
        ++depth_;
        folder_ = folder;
    }
    if (!filter_.isAllFilter() && !filter_.isDirectoriesOnly()) return false;
    out.setDirectory(folder, true);
    return true;
}

}  // namespace HV::KRN
