/*
 * Carries out file and folder operations for the program's UTF-16 paths through POSIX calls. Each
 * public call first passes its paths through nativePath. The copy helpers loop over partial reads
 * and writes and retry on EINTR. moveFile tries a non-replacing rename first, then a hard link,
 * then check-and-rename; across devices it copies through copyToNewFile and unlinks the source.
 * openRegular is shared by openFile, prefetchFile and RegularFile::open, so all of them refuse
 * anything that is not a regular file before any truncation. RegularFile does positional I/O on
 * its own descriptor.
 */
#include "platform/Files.h"

#include "platform/PlatformInternal.h"
#include "platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#ifndef RENAME_NOREPLACE
// Defined here when the system headers lack it, so the renameat2 calls below still compile.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace HV::PAL {

namespace detail {

// A NUL unit would end the C string early and name a different file: u"a\0b" would reach the
// system as "a". Such paths are refused instead.
bool nativePath(const std::u16string& path, std::string& out) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return false;
    out = toNative(path);
    return true;
}

// A write may accept fewer bytes than asked, so this loops, advancing p and shrinking count until
// nothing is left. EINTR is retried, and any other error gives false.
bool writeAll(int fd, const void* data, std::size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;   // no progress: treat as a failed write, never loop
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads from the current offset of from until end of file, so the caller must pass a descriptor
// positioned at the start. A chunk is written only after it has been read, and either failure
// stops the copy with false.
bool copyContent(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!writeAll(to, buffer, static_cast<std::size_t>(n))) return false;
    }
}

// Copies exactly count bytes starting at offset and appends them at to's current position. from's
// own file offset is never moved, because copy_file_range works through &at and the fallback uses
// pread. A source shorter than offset plus count gives false.
bool copyRange(int from, std::uint64_t offset, std::uint64_t count, int to) {
    auto at = static_cast<off_t>(offset);
    bool inKernel = true;
    char buffer[64 * 1024];
    while (count > 0) {
        // Each round asks for at most 1 GiB, so the request fits size_t. A 3 GiB range therefore
        // takes at least three rounds.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 30));
        ssize_t n = -1;
        if (inKernel) {
            n = ::copy_file_range(from, &at, to, nullptr, want, 0);
            // Neither count nor at has changed, so the same range is tried again through the
            // buffer.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;   // another file system or kernel: through user space
                continue;
            }
        } else {
            // pread reads at most 64 KiB at the explicit offset at.
            n = ::pread(from, buffer, std::min(want, sizeof buffer), at);
            if (n > 0 && !writeAll(to, buffer, static_cast<std::size_t>(n))) return false;
            // copy_file_range advances at itself; on this path at has to be advanced by hand.
            if (n > 0) at += n;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;   // the source ended early
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Trailing slashes are dropped first. "/a/b/" gives folder "/a" and name "b", "/a" gives "/" and
// "a", "b" gives "." and "b", and "/" gives "/" with an empty name.
void splitNative(const std::string& path, std::string& folder, std::string& name) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = p;
    } else {
        folder = slash == 0 ? "/" : p.substr(0, slash);
        name = p.substr(slash + 1);
    }
}

}  // namespace detail

namespace {

using detail::nativePath;

// Uses the C library's renameat2 when it has one, else the raw system call. Otherwise it fails
// with ENOSYS, which moveFile treats like EINVAL and answers with its fallbacks.
int renameNoReplace(const char* from, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Owns one descriptor and closes it on scope exit. Copying is deleted so two owners never close
// the same number.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { if (fd_ >= 0) ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes and reports the result (a deferred write error shows up here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Copies the open regular file source into a new file target (O_EXCL), with
// the permission bits mode, optionally the source's times. The new file is
// synced and closed; on any failure it is removed again.
bool copyToNewFile(int source, const struct stat& sourceStatus, const std::string& target,
                   bool keepTimes) {
    // O_EXCL refuses a target that exists, even one created a moment ago. Mode 0600 keeps the file
    // private until fchmod gives it the source's bits.
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return false;
    bool ok = detail::copyContent(source, out.get()) &&
              ::fchmod(out.get(), sourceStatus.st_mode & 0777) == 0;
    if (ok && keepTimes) {
        // futimens takes the access time first, then the modification time.
        const struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
        ok = ::futimens(out.get(), times) == 0;
    }
    // Syncing before close means the data is on disk before a caller such as moveAcrossFileSystems
    // removes the source.
    ok = ok && ::fsync(out.get()) == 0;
    // close is evaluated first, so it runs whether or not the earlier steps failed. A close error
    // turns an otherwise good copy into a failure.
    ok = out.close() && ok;
    if (!ok) ::unlink(target.c_str());
    return ok;
}

// A move between file systems: copy, then remove the source. Regular files
// and symbolic links only, as a folder cannot be moved this way safely.
bool moveAcrossFileSystems(const std::string& source, const std::string& target) {
    struct stat st;
    // lstat examines a link itself, not the file it points to.
    if (::lstat(source.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        // A link's st_size is the length of its target. The extra byte shows whether the target
        // grew since lstat: with st_size 5 the buffer holds 6, and n == 6 means the target no
        // longer fits, so the move is refused.
        std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(source.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return false;
        link.resize(static_cast<std::size_t>(n));
        if (::symlink(link.c_str(), target.c_str()) != 0) return false;
    } else if (S_ISREG(st.st_mode)) {
        // O_NOFOLLOW, together with the device and inode check against the earlier lstat, refuses
        // a file that replaced the examined one between the two calls.
        Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat opened;
        if (in.get() < 0 || ::fstat(in.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
            opened.st_dev != st.st_dev) {
            return false;
        }
        if (!copyToNewFile(in.get(), opened, target, true)) return false;
    } else {
        // Folders and special files report EXDEV, the same error the rename gave, so the caller
        // sees why the move failed.
        errno = EXDEV;
        return false;
    }
    if (::unlink(source.c_str()) != 0) {
        // The cleanup unlink may overwrite errno, so the first error is kept and restored.
        const int saved = errno;
        ::unlink(target.c_str());   // the move failed: leave one copy, not two
        errno = saved;
        return false;
    }
    return true;
}

DirectoryEntry::Kind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return DirectoryEntry::Kind::Directory;
    if (S_ISREG(mode)) return DirectoryEntry::Kind::File;
    return DirectoryEntry::Kind::Other;
}

// The kind of a directory entry; a link counts as what it points to, a link
// to a folder as DirectoryLink, a dangling link as Other.
DirectoryEntry::Kind entryKind(int folder, const struct dirent* e) {
    // readdir's d_type spares a stat for most entries. DT_UNKNOWN comes from file systems that do
    // not fill it in.
    unsigned char type = e->d_type;
    if (type == DT_DIR) return DirectoryEntry::Kind::Directory;
    if (type == DT_REG) return DirectoryEntry::Kind::File;
    struct stat st;
    if (type == DT_UNKNOWN) {
        if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return DirectoryEntry::Kind::Other;
        if (!S_ISLNK(st.st_mode)) return kindOfMode(st.st_mode);
        type = DT_LNK;
    }
    if (type != DT_LNK) return DirectoryEntry::Kind::Other;
    // This second fstatat follows the link. A dangling link fails here and counts as Other.
    if (::fstatat(folder, e->d_name, &st, 0) != 0) return DirectoryEntry::Kind::Other;
    const auto kind = kindOfMode(st.st_mode);
    // Only folders get a link kind of their own; a link to a regular file reports File.
    return kind == DirectoryEntry::Kind::Directory ? DirectoryEntry::Kind::DirectoryLink : kind;
}

}  // namespace

// stat follows links for the type, size and times, while the separate lstat detects whether the
// path itself is a link.
bool getStatus(const std::u16string& path, FileStatus& out) {
    std::string p;
    if (!nativePath(path, p)) return false;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;

    FileStatus s;
    s.type = S_ISREG(st.st_mode)   ? FileStatus::Type::File
             : S_ISDIR(st.st_mode) ? FileStatus::Type::Directory
                                   : FileStatus::Type::Other;
    struct stat lst;
    s.isSymlink = ::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    // A negative st_size is reported as 0.
    s.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    s.modifiedSec = st.st_mtim.tv_sec;
    s.modifiedNsec = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
    s.accessedSec = st.st_atim.tv_sec;
    s.accessedNsec = static_cast<std::int32_t>(st.st_atim.tv_nsec);
    s.createdSec = s.modifiedSec;
    s.createdNsec = s.modifiedNsec;
    struct statx sx;
    // With flags 0, statx follows links as stat does. stx_mask tells whether the file system
    // supplied a birth time; when it did not, the modification time set just above stays.
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        s.createdSec = sx.stx_btime.tv_sec;
        s.createdNsec = static_cast<std::int32_t>(sx.stx_btime.tv_nsec);
    }
    // No write bit at all is the read-only mark even for root, whom access()
    // lets write anything.
    s.writable = ::access(p.c_str(), W_OK) == 0 && (st.st_mode & 0222) != 0;
    out = s;
    return true;
}

CreateResult createNewFile(const std::u16string& path) {
    std::string p;
    if (!nativePath(path, p)) return CreateResult::Failed;
    const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    // Only EEXIST maps to Exists; every other open error is Failed.
    if (fd < 0) return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
    // A file whose close failed is removed, so Created is reported only for a file that closed
    // cleanly.
    if (::close(fd) != 0) {
        ::unlink(p.c_str());
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

bool makeDirectory(const std::u16string& path) {
    std::string p;
    return nativePath(path, p) && ::mkdir(p.c_str(), 0777) == 0;
}

bool removeDirectory(const std::u16string& path) {
    std::string p;
    return nativePath(path, p) && ::rmdir(p.c_str()) == 0;
}

bool removeFile(const std::u16string& path) {
    std::string p;
    return nativePath(path, p) && ::unlink(p.c_str()) == 0;
}

bool moveFile(const std::u16string& source, const std::u16string& target) {
    std::string s, t;
    if (!nativePath(source, s) || !nativePath(target, t)) return false;
    // The fallbacks run in this order: a no-replace rename; on EXDEV a copy and remove; on EINVAL
    // or ENOSYS a hard link, then check-and-rename. Any other error ends the move.
    if (renameNoReplace(s.c_str(), t.c_str()) == 0) return true;
    // errno is saved because the calls that follow may change it.
    const int err = errno;
    if (err == EXDEV) return moveAcrossFileSystems(s, t);
    if (err != EINVAL && err != ENOSYS) return false;

    // The file system cannot rename without replacing: a hard link refuses an
    // existing target atomically.
    if (::link(s.c_str(), t.c_str()) == 0) {
        // For a moment both names exist. If the source cannot be removed, the new link is dropped,
        // so the file keeps only its old name.
        if (::unlink(s.c_str()) == 0) return true;
        ::unlink(t.c_str());
        return false;
    }
    // EEXIST from link means the target exists and is refused. Other link errors, such as a folder
    // or a file system without hard links, go on to the check below.
    if (errno == EEXIST) return false;
    // No hard links here (or a folder): check, then rename.
    struct stat st;
    // Only an lstat that fails with ENOENT lets the rename go ahead. An existing target or any
    // other lstat error refuses the move.
    if (::lstat(t.c_str(), &st) == 0 || errno != ENOENT) return false;
    return ::rename(s.c_str(), t.c_str()) == 0;
}

bool copyFile(const std::u16string& source, const std::u16string& target, bool failIfExists) {
    std::string s, t;
    if (!nativePath(source, s) || !nativePath(target, t)) return false;
    // Both the type check and the copy use this one descriptor, so they refer to the same file.
    Descriptor in(::open(s.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // This path creates the target with O_EXCL and does not carry over the source's times.
    if (failIfExists) return copyToNewFile(in.get(), st, t, false);

    // Copying a file onto itself (or a link to it) is refused, never truncated.
    struct stat existing;
    // stat follows links, so a target that is a link to the source is caught too, by comparing
    // device and inode.
    if (::stat(t.c_str(), &existing) == 0 && existing.st_dev == st.st_dev &&
        existing.st_ino == st.st_ino) {
        return false;
    }
    // An existing target is replaced through a new file, so a failure midway
    // leaves it whole.
    return detail::replaceFromDescriptor(target, in.get(), st.st_mode & 0777);
}

bool listDirectory(const std::u16string& path, std::vector<DirectoryEntry>& out) {
    // out is cleared first, so it is empty whenever false is returned.
    out.clear();
    std::string p;
    if (!nativePath(path, p)) return false;
    DIR* dir = ::opendir(p.c_str());
    if (!dir) return false;
    // Entries are gathered locally, and out is replaced only once the listing succeeded.
    std::vector<DirectoryEntry> entries;
    const bool ok = detail::forEachEntry(dir, [&](const struct dirent& e) {
        DirectoryEntry entry;
        entry.name = fromNative(e.d_name);
        // dirfd lets entryKind stat each name relative to this open folder, without rebuilding
        // paths.
        entry.kind = entryKind(::dirfd(dir), &e);
        entries.push_back(std::move(entry));
    });
    ::closedir(dir);
    if (!ok) return false;
    // Names that fold equal are ordered by raw code units, which gives a total order: "A" (0x41)
    // sorts before "a" (0x61).
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        const int c = compareFolded(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    out = std::move(entries);
    return true;
}

namespace {

// Opens a regular file and nothing else. O_NONBLOCK keeps the open itself
// from waiting (a FIFO waits for its other end, some devices for a carrier);
// once the descriptor is known to be a regular file, where the flag means
// nothing, it is cleared. Truncation waits for that check, so a device or a
// FIFO is never touched.
int openRegular(const std::u16string& path, RegularFile::Access access) {
    std::string p;
    if (!nativePath(path, p)) return -1;
    // O_NOCTTY keeps a terminal from becoming the process's controlling terminal.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (access) {
    case RegularFile::Access::Read: flags |= O_RDONLY; break;
    // O_CREAT comes without O_TRUNC; truncation waits for the regular-file check below. Read and
    // ReadWrite lack O_CREAT, so their file must exist.
    case RegularFile::Access::Write: flags |= O_WRONLY | O_CREAT; break;
    case RegularFile::Access::ReadWrite: flags |= O_RDWR; break;
    }
    int fd;
    do {
        fd = ::open(p.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;

    int error = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        // EISDIR for folders and EINVAL for other types let the caller's errno tell the two apart.
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        const int status = ::fcntl(fd, F_GETFL);
        // Clearing O_NONBLOCK makes later reads and writes wait normally.
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            error = errno;
        } else if (access == RegularFile::Access::Write && ::ftruncate(fd, 0) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        // close may change errno, so the error found above is restored for the caller.
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::FILE* openFile(const std::u16string& path, const char* mode) {
    if (!mode) return nullptr;
    const std::string m(mode);
    RegularFile::Access access;
    // Only these three exact strings are accepted. The same mode goes to fdopen and matches the
    // access the descriptor was opened with.
    if (m == "rb") access = RegularFile::Access::Read;
    else if (m == "wb") access = RegularFile::Access::Write;
    else if (m == "r+b") access = RegularFile::Access::ReadWrite;
    else return nullptr;
    const int fd = openRegular(path, access);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    // fdopen owns the descriptor only when it succeeds, so on failure the descriptor is closed
    // here.
    if (!file) ::close(fd);
    return file;
}

bool fileSize(std::FILE* file, std::uint64_t& out) {
    if (!file) return false;
    const int fd = ::fileno(file);
    struct stat st;
    // A negative st_size is refused rather than converted to a huge unsigned value.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0) return false;
    out = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// ------------------------------------------------------------- RegularFile

RegularFile::~RegularFile() { close(); }

bool pathIdentity(const std::u16string& path, TargetIdentity& out) {
    std::string p;
    struct stat st;
    // stat follows links, so the identity is that of the final target.
    if (!nativePath(path, p) || ::stat(p.c_str(), &st) != 0) return false;
    out = detail::identityOf(st);
    return true;
}

void prefetchFile(const std::u16string& path, std::uint64_t count) {
    // openRegular refuses a FIFO or device without blocking, so such paths are skipped here.
    const int fd = openRegular(path, RegularFile::Access::Read);
    if (fd < 0) return;
    constexpr auto kMaxLength = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    ::posix_fadvise(fd, 0, static_cast<off_t>(std::min(count, kMaxLength)), POSIX_FADV_WILLNEED);
    ::close(fd);
}

bool RegularFile::open(const std::u16string& path, Access access) {
    // A previously open file is closed first, so a failed open leaves the object closed.
    close();
    fd_ = openRegular(path, access);
    return fd_ >= 0;
}

bool RegularFile::close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR: never retried.
    return ::close(fd) == 0;
}

// pread may return fewer bytes than asked, so this loops at position + done each round. The
// descriptor's own file offset never moves.
std::int64_t RegularFile::readAt(std::uint64_t position, void* buffer, std::size_t count) {
    if (fd_ < 0) return -1;
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (position > kMaxOffset - done) break;   // nothing lies beyond the largest offset
        const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error after some bytes returns the partial count so the caller keeps them; -1
            // only when nothing was read.
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (n == 0) break;   // the end of the file
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool RegularFile::writeAt(std::uint64_t position, const void* data, std::size_t count) {
    if (fd_ < 0) return false;
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // Checks that position plus count fits off_t before any byte is written: with position at the
    // maximum minus 10, a count of 20 is refused at once.
    if (position > kMaxOffset || count > kMaxOffset - position) return false;
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;   // no progress: a failed write, never a loop
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// fstat on the open descriptor describes the open file even after its name was renamed or removed.
bool RegularFile::identity(TargetIdentity& out) const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    out = detail::identityOf(st);
    return true;
}

bool RegularFile::size(std::uint64_t& out) const {
    struct stat st;
    // A negative st_size is refused rather than converted to a huge unsigned value.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    out = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace HV::PAL
