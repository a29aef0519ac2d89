#include "krn/FileSystem.h"

#include <limits>

#include "platform/Files.h"
#include "platform/Folders.h"

namespace HV::KRN {

namespace {

// Drops one trailing '\'; the root "\" stays "\" (dropping it would leave the
// empty text, which names no folder).
WString withoutTrailingSeparator(WString text) {
    if (text.size() > 1 && text.back() == u'\\') text.pop_back();
    return text;
}

// volume + directory of a name without its trailing '\'; empty when the name has neither.
WString folderOf(const FileName& fileName) {
    return withoutTrailingSeparator(fileName.getDirectory(true));
}

bool isFolder(const WString& path) {
    PAL::FileStatus status;
    return PAL::getStatus(path, status) && status.type == PAL::FileStatus::Type::Directory;
}

// Seconds since 1970 (UTC) to ptime. Clamped to the years ptime can hold; a
// file time outside them is bogus anyway.
boost::posix_time::ptime toPtime(std::int64_t seconds, std::int32_t nanoseconds) {
    constexpr std::int64_t kFirst = -17987443200LL;   // 1400-01-01 00:00:00
    constexpr std::int64_t kLast = 253402300799LL;    // 9999-12-31 23:59:59
    if (seconds < kFirst) seconds = kFirst;
    if (seconds > kLast) seconds = kLast;
    if (nanoseconds < 0 || nanoseconds > 999999999) nanoseconds = 0;
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + boost::posix_time::seconds(static_cast<long>(seconds)) +
           boost::posix_time::microseconds(nanoseconds / 1000);
}

}  // namespace

bool fileExists(const FileName& fileName) {
    // No drive-letter volume check here: Linux has no drive letters (the
    // volume list is empty) and "a:b" is a legal relative name. No wildcard
    // matching either: '*' and '?' are ordinary name characters.
    const WString& path = fileName.path();
    if (path.empty() || path.back() == u'\\') return false;
    PAL::FileStatus status;
    return PAL::getStatus(path, status);
}

bool directoryExists(const FileName& fileName) {
    if (fileName.path().empty()) return false;
    const WString folder = folderOf(fileName);
    return !folder.empty() && isFolder(folder);
}

bool createFileIfMissing(const FileName& fileName) {
    if (fileName.kind() != kFileKindFile || fileName.fileType() == nullptr) return false;
    const PAL::CreateResult result = PAL::createNewFile(fileName.path());
    return result == PAL::CreateResult::Created || result == PAL::CreateResult::Exists;
}

bool createDirectory(const FileName& fileName) {
    // Adopting an existing folder is safe because the program's working
    // folders live inside its private mkdtemp folder.
    const WString folder = folderOf(fileName);
    if (folder.empty()) return false;
    if (isFolder(folder)) return true;
    // Made meanwhile by someone else counts as existing too.
    return PAL::makeDirectory(folder) || isFolder(folder);
}

bool removeDirectory(const FileName& fileName) {
    const WString folder = folderOf(fileName);
    return !folder.empty() && PAL::removeDirectory(folder);
}

bool deleteFolderTree(const FileName& folder) {
    if (folder.kind() != kFileKindDirectory) return false;
    const WString path = folderOf(folder);
    return !path.empty() && PAL::deleteTree(path);
}

bool getTempFolder(FileName& out) {
    out.clear();
    WString folder;
    if (!PAL::privateTempFolder(folder) || folder.empty()) return false;
    return out.setDirectory(folder, true);
}

bool getSpecialFolder(int shellFolderId, FileName& out) {
    if (shellFolderId != kSpecialFolderMusic) return false;
    WString folder;
    if (!PAL::musicFolder(folder) || folder.empty()) return false;
    out.clear();
    return out.setDirectory(folder, true);
}

bool getMusicFolder(FileName& out) { return getSpecialFolder(kSpecialFolderMusic, out); }

bool moveFile(const FileName& source, const FileName& target) {
    if (source.path().empty() || target.path().empty()) return false;
    return PAL::moveFile(source.path(), target.path());
}

bool copyFile(const FileName& source, const FileName& target, bool failIfExists) {
    if (source.path().empty() || target.path().empty()) return false;
    return PAL::copyFile(source.path(), target.path(), failIfExists);
}

bool deleteFile(const FileName& fileName) {
    if (fileName.path().empty()) return false;
    return PAL::removeFile(fileName.path());
}

bool getFileInfo(const FileName& fileName, FileInfo& out) {
    const WString path = withoutTrailingSeparator(fileName.path());
    if (path.empty()) return false;
    PAL::FileStatus status;
    if (!PAL::getStatus(path, status)) return false;

    out.created = toPtime(status.createdSec, status.createdNsec);
    out.modified = toPtime(status.modifiedSec, status.modifiedNsec);
    out.accessed = toPtime(status.accessedSec, status.accessedNsec);
    // Rounded in 64 bits, then cut to the 32 bits the callers store.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t rounded = status.size > max - 512 ? max : status.size + 512;
    out.sizeKiB = static_cast<std::uint32_t>(rounded / 1024);

    out.attributes = 0;
    if (!status.writable) out.attributes |= kAttributeReadOnly;
    const std::size_t slash = path.find_last_of(u'\\');
    const std::size_t nameStart = slash == WString::npos ? 0 : slash + 1;
    if (nameStart < path.size() && path[nameStart] == u'.') out.attributes |= kAttributeHidden;
    return true;
}

}  // namespace HV::KRN
