/*
 * Holds a path text together with its parsed volume, directory, name and extension, its kind and
 * its file type, and rebuilds the parts from the text on every change. Each setter builds a new
 * path_ from the kept parts and calls parse, which turns '/' into '\', splits the text, and fills
 * in the kind and the built-in type. The kind set before parse steers it: a directory gets a
 * trailing '\' and a volume is kept as written. An optional owned copy of a shortcut's origin is
 * deep-copied along with the name and dropped by every parse.
 */
#include "krn/FileName.h"

#include <utility>

#include "krn/FileTypeRegistry.h"

namespace HV::KRN {

namespace {

bool isSeparator(WChar c) { return c == u'\\' || c == u'/'; }

// ASCII only: the bare-drive form needs a letter A–Z in either case.
bool isAsciiLetter(WChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The directory form of a text: every '/' becomes '\', and a trailing '\'
// is added when missing.
WString normaliseDirectory(const WString& directory) {
    // For example, "a/b" gives "a\b\", and the empty text gives "\".
    WString out = directory;
    for (WChar& c : out) {
        if (c == u'/') c = u'\\';
    }
    if (out.empty() || out.back() != u'\\') out.push_back(u'\\');
    return out;
}

}  // namespace

FileName::FileName() = default;

FileName::FileName(const WString& path) : path_(path) { parse(true); }

// The origin is cloned, so each copy owns its own chain.
FileName::FileName(const FileName& other)
    : path_(other.path_),
      volume_(other.volume_),
      directory_(other.directory_),
      name_(other.name_),
      extension_(other.extension_),
      fileType_(other.fileType_),
      kind_(other.kind_),
      shortcutOrigin_(other.shortcutOrigin_ ? std::make_unique<FileName>(*other.shortcutOrigin_)
                                            : nullptr) {}

FileName::FileName(FileName&& other) noexcept = default;

FileName& FileName::operator=(const FileName& other) {
    if (this == &other) return *this;
    // Copy the origin first: `other` may be (part of) our own origin chain,
    // which is released only after every field has been copied.
    std::unique_ptr<FileName> origin =
        other.shortcutOrigin_ ? std::make_unique<FileName>(*other.shortcutOrigin_) : nullptr;
    path_ = other.path_;
    volume_ = other.volume_;
    directory_ = other.directory_;
    name_ = other.name_;
    extension_ = other.extension_;
    fileType_ = other.fileType_;
    kind_ = other.kind_;
    shortcutOrigin_ = std::move(origin);
    return *this;
}

FileName& FileName::operator=(FileName&& other) noexcept {
    if (this == &other) return *this;
    // Taken out first, as in the copy: other may live inside our own origin chain, which is
    // released only by the last assignment, after every field has been moved.
    std::unique_ptr<FileName> origin = std::move(other.shortcutOrigin_);
    path_ = std::move(other.path_);
    volume_ = std::move(other.volume_);
    directory_ = std::move(other.directory_);
    name_ = std::move(other.name_);
    extension_ = std::move(other.extension_);
    fileType_ = other.fileType_;
    kind_ = other.kind_;
    shortcutOrigin_ = std::move(origin);
    return *this;
}

FileName::~FileName() = default;

void FileName::clear() {
    path_.clear();
    volume_.clear();
    directory_.clear();
    name_.clear();
    extension_.clear();
    fileType_ = nullptr;
    kind_ = kFileKindEmpty;
    shortcutOrigin_.reset();
}

bool FileName::setPath(const WString& path) {
    // The kind is deliberately not reset: callers that want it to follow the
    // new path start from a cleared name.
    path_ = path;
    return parse(true);
}

bool FileName::setPathChecked(const WString& path) {
    path_ = path;
    return parse(false);
}

bool FileName::setDirectory(const WString& directory, bool includesVolume) {
    // A file name moved to another folder stays a file. An empty or volume name becomes a
    // directory, so parse appends the trailing '\'.
    if (kind_ == kFileKindEmpty || kind_ == kFileKindVolume) kind_ = kFileKindDirectory;
    // With includesVolume the text already begins with its volume, so the old volume is not put in
    // front.
    WString newPath = includesVolume ? WString() : volume_;
    newPath += normaliseDirectory(directory);
    newPath += name_;
    newPath += extension_;
    path_ = std::move(newPath);
    return parse(true);
}

bool FileName::setDirectoryOnVolume(const WString& directory) {
    return setDirectory(directory, false);
}

bool FileName::setVolume(const WString& volume) {
    // Only an empty name becomes a volume; parse then keeps the text exactly as written, for
    // example "C:".
    if (kind_ == kFileKindEmpty) kind_ = kFileKindVolume;
    path_ = volume + directory_ + name_ + extension_;
    return parse(true);
}

bool FileName::setName(const WString& name, bool includesExtension) {
    WString newPath = volume_ + directory_ + name;
    if (!includesExtension) newPath += extension_;
    // The built-in Directory or Volume type from an earlier parse would be wrong for a file. A
    // file's own type is kept until updateFileType replaces it.
    if (kind_ == kFileKindDirectory || kind_ == kFileKindVolume) fileType_ = nullptr;
    kind_ = kFileKindFile;
    path_ = std::move(newPath);
    return parse(true);
}

bool FileName::setFileType(FileType* type) {
    // Returns false when the type is unchanged, so updateFileType reports only real changes.
    if (fileType_ == type) return false;
    fileType_ = type;
    return true;
}

void FileName::setShortcutOrigin(const FileName& origin) {
    shortcutOrigin_ = std::make_unique<FileName>(origin);
}

WString FileName::getDirectory(bool withVolume) const {
    return withVolume ? volume_ + directory_ : directory_;
}

WString FileName::getName(bool withExtension) const {
    return withExtension ? name_ + extension_ : name_;
}

WString FileName::getExtension(bool withDot) const {
    // A non-empty extension_ always starts with its dot, so substr(1) strips it: ".mp3" gives
    // "mp3".
    if (withDot || extension_.empty()) return extension_;
    return extension_.substr(1);
}

bool FileName::updateFileType(FileName& fileName) {
    if (fileName.kind_ != kFileKindFile || fileName.extension_.empty()) return false;
    FileType* found = FileTypeRegistry::findByExtension(fileName.extension_.substr(1));
    if (found == nullptr || found == FileTypeRegistry::builtinType(kFileTypeAllFiles)) return false;
    return fileName.setFileType(found);
}

bool FileName::parse(bool lenient) {
    // Every parse drops the origin, which is why setShortcutOrigin must come after the last parse.
    shortcutOrigin_.reset();

    if (path_.empty()) {
        kind_ = kFileKindEmpty;
        volume_.clear();
        directory_.clear();
        name_.clear();
        extension_.clear();
        return true;
    }

    // A volume name, or the bare drive "X:", is kept exactly as written.
    const bool bareDrive = path_.size() == 2 && isAsciiLetter(path_[0]) && path_[1] == u':';
    // Skipped for a bare drive even when the kind is Directory, so "C:" does not become "C:\".
    if (kind_ != kFileKindVolume && !bareDrive) {
        for (WChar& c : path_) {
            if (c == u'/') c = u'\\';
        }
        if (kind_ == kFileKindDirectory && path_.back() != u'\\') path_.push_back(u'\\');
    }

    const std::size_t n = path_.size();
    std::size_t pos = 0;
    bool fits = true;
    WString volume;
    // Trace for "\\srv\share\a.mp3": the first scan stops at index 5 and the second at 11, giving
    // volume "\\srv\share", directory "\", name "a" and extension ".mp3".
    if (n >= 2 && isSeparator(path_[0]) && isSeparator(path_[1])) {
        // Network prefix: \\server\share up to (not including) the next separator.
        pos = 2;
        while (pos < n && !isSeparator(path_[pos])) ++pos;
        if (pos < n) {
            ++pos;
            while (pos < n && !isSeparator(path_[pos])) ++pos;
        }
        volume = path_.substr(0, pos);
        fits = volume.size() <= kMaxNetworkPrefixUnits;
    } else if (n >= 2 && path_[1] == u':') {
        pos = 2;
        volume = path_.substr(0, 2);
    }

    std::size_t directoryEnd = pos;  // one past the last separator behind the volume
    // The scan stops at pos, so a separator inside the volume never counts. With no separator,
    // directoryEnd stays at pos and the directory is empty.
    for (std::size_t i = n; i > pos; --i) {
        if (isSeparator(path_[i - 1])) {
            directoryEnd = i;
            break;
        }
    }
    std::size_t dot = n;
    // The dot is searched for only in the last component: "\a.b\c" has no extension.
    for (std::size_t i = n; i > directoryEnd; --i) {
        if (path_[i - 1] == u'.') {
            dot = i - 1;
            break;
        }
    }

    // If any part is too long, every part is blanked and only path_ is kept; a lenient parse still
    // returns true.
    fits = fits && directoryEnd - pos <= kMaxDirectoryUnits && dot - directoryEnd <= kMaxNameUnits &&
           n - dot <= kMaxNameUnits;
    if (fits) {
        volume_ = std::move(volume);
        directory_ = path_.substr(pos, directoryEnd - pos);
        name_ = path_.substr(directoryEnd, dot - directoryEnd);
        extension_ = path_.substr(dot);
    } else {
        volume_.clear();
        directory_.clear();
        name_.clear();
        extension_.clear();
    }

    // ".hidden": a last component that begins with its only dot is a name.
    if (name_.empty() && !extension_.empty()) name_.swap(extension_);

    // The kind is inferred only when it is empty; a kind already set is kept even when the parts
    // disagree with it.
    if (kind_ == kFileKindEmpty) {
        if (!name_.empty()) {
            kind_ = kFileKindFile;
        } else if (!directory_.empty()) {
            kind_ = kFileKindDirectory;
        } else if (!volume_.empty()) {
            kind_ = kFileKindVolume;
        }
    }

    // Null when the registry is not running; the name is still usable.
    if (kind_ == kFileKindDirectory) {
        fileType_ = FileTypeRegistry::builtinType(kFileTypeDirectory);
    } else if (kind_ == kFileKindVolume) {
        fileType_ = FileTypeRegistry::builtinType(kFileTypeVolume);
    }

    if (lenient) return true;
    // Strict checks: a file needs a directory and a name, so "a.mp3" alone fails. A directory,
    // volume or empty name must have no extension.
    switch (kind_) {
        case kFileKindFile:
            return !directory_.empty() && !name_.empty();
        case kFileKindDirectory:
            return !directory_.empty() && extension_.empty();
        default:
            return extension_.empty();
    }
}

WString parentDirectory(const WString& directory) {
    if (directory.empty()) return WString();
    WString text = directory;
    if (text.back() == u'\\') text.pop_back();
    const std::size_t last = text.rfind(u'\\');
    // A text with no '\' left, such as "abc", is returned unchanged.
    if (last == WString::npos) return text;
    return text.substr(0, last + 1);
}

FileName makeFakeFileName() { return FileName(WString(u"FAKE")); }

}  // namespace HV::KRN
