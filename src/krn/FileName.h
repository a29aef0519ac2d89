// FileName: the path value used everywhere. It keeps the full path text with
// its parts (volume, directory, name, extension), the kind of name and the
// registered file type. Paths are held in the program's own form: '\' is the
// separator, a drive path has a two-character volume ("C:"), a network path
// the volume "\\server\share", and a Linux path an empty volume
// ("/home/me/a.mp3" is held as "\home\me\a.mp3"). Conversion to the native
// form happens only in src/platform.
#pragma once

#include <cstdint>
#include <memory>

#include "krn/WString.h"

namespace HV::KRN {

struct FileType;

enum EFileKind : std::int32_t {
    kFileKindEmpty = 0,
    kFileKindFile = 1,
    kFileKindDirectory = 2,
    kFileKindVolume = 3
};

class FileName {
public:
    // Limits of the parts, in UTF-16 units. The directory may be as deep as a
    // Linux path; name and extension keep the file-system limit.
    static constexpr std::size_t kMaxDirectoryUnits = 4096;
    static constexpr std::size_t kMaxNameUnits = 255;
    static constexpr std::size_t kMaxNetworkPrefixUnits = 9999;

    FileName();
    explicit FileName(const WString& path);
    FileName(const FileName& other);
    FileName(FileName&& other) noexcept;
    FileName& operator=(const FileName& other);
    FileName& operator=(FileName&& other) noexcept;
    ~FileName();

    void clear();

    bool setPath(const WString& path);
    bool setPathChecked(const WString& path);
    bool setDirectory(const WString& directory, bool includesVolume);
    bool setDirectoryOnVolume(const WString& directory);
    bool setVolume(const WString& volume);
    bool setName(const WString& name, bool includesExtension);
    bool setFileType(FileType* type);
    // Only shortcut resolution sets this, after its last parse.
    void setShortcutOrigin(const FileName& origin);

    const WString& path() const { return path_; }
    const WString& volume() const { return volume_; }
    const WString& directory() const { return directory_; }
    const WString& name() const { return name_; }
    const WString& extension() const { return extension_; }
    FileType* fileType() const { return fileType_; }
    EFileKind kind() const { return kind_; }
    const FileName* shortcutOrigin() const { return shortcutOrigin_.get(); }
    bool isEmpty() const { return kind_ == kFileKindEmpty; }

    WString getDirectory(bool withVolume) const;
    WString getName(bool withExtension) const;
    WString getExtension(bool withDot) const;

    // Only for a kFileKindFile name (folders and volumes keep the type their
    // parse gave them): sets the type found by the extension unless it is none
    // or "All Files"; true when the stored type changed.
    static bool updateFileType(FileName& fileName);

    bool operator==(const FileName& other) const { return path_ == other.path_; }
    bool operator!=(const FileName& other) const { return path_ != other.path_; }
    bool operator<(const FileName& other) const { return path_ < other.path_; }

private:
    bool parse(bool lenient);

    WString path_;
    WString volume_;
    WString directory_;
    WString name_;
    WString extension_;
    FileType* fileType_ = nullptr;
    EFileKind kind_ = kFileKindEmpty;
    std::unique_ptr<FileName> shortcutOrigin_;
};

// Drops one trailing '\' and cuts behind the last remaining '\' (which stays):
// "C:\a\b\" gives "C:\a\", "C:\" gives "C:", "" gives "".
WString parentDirectory(const WString& directory);
// The placeholder name "FAKE" (kFileKindFile, no volume or directory).
FileName makeFakeFileName();

}  // namespace HV::KRN
