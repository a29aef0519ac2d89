#include "platform/SafeReplace.h"

#include "platform/PlatformInternal.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace HV::PAL {

namespace {

std::atomic<bool> g_hooked{false};
std::mutex g_hooksLock;
ReplacementHooksForTest g_hooks;

ReplacementHooksForTest hooks() {
    if (!g_hooked.load(std::memory_order_acquire)) return {};
    const std::lock_guard<std::mutex> guard(g_hooksLock);
    return g_hooks;
}

void callHook(const std::function<void(const std::string&)>& hook, const std::string& target) {
    if (hook) hook(target);
}

}  // namespace

void setReplacementHooksForTest(ReplacementHooksForTest replacement) {
    const std::lock_guard<std::mutex> guard(g_hooksLock);
    g_hooks = std::move(replacement);
    g_hooked.store(true, std::memory_order_release);
}

namespace detail {

TargetIdentity identityOf(const struct stat& st) {
    TargetIdentity id;
    id.known = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    id.changed = {static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
    return id;
}

mode_t currentUmask() {
    // umask() can only be read by setting it, which would race with other
    // threads creating files; the kernel shows it in /proc instead.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen("/proc/self/status", "re"),
                                                      &std::fclose);
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f.get())) {
            if (std::strncmp(line, "Umask:", 6) != 0) continue;
            char* end = nullptr;
            const unsigned long v = std::strtoul(line + 6, &end, 8);
            if (end != line + 6) return static_cast<mode_t>(v & 0777);
        }
    }
    return 022;
}

}  // namespace detail

namespace {

// Name stem kept in the new file's name, so ".<stem>.mfXXXXXX" stays under
// the 255-byte name limit.
constexpr std::size_t kMaxStem = 200;

struct Prepared {
    std::string resolved;   // the target, links resolved
    std::string temp;       // the new file
    int fd = -1;
    TargetIdentity identity;
    bool throughLink = false;   // the name given is a symbolic link
};

bool isWritable(const std::string& path, const struct stat& st) {
    // No write bit at all marks a read-only file even for root.
    return ::access(path.c_str(), W_OK) == 0 && (st.st_mode & 0222) != 0;
}

std::string joinNative(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// True when path (links resolved) lies inside folder, links resolved too.
bool isInside(const std::string& path, const std::u16string& folder) {
    std::string native;
    if (!detail::nativePath(folder, native)) return false;
    const std::string real = detail::realPath(native);
    return !real.empty() && path != real && detail::underFolder(path, real);
}

// Resolves the target, checks that it may be replaced (and, when within is
// given, that it stays inside that folder) and creates the new file beside it.
bool prepare(const std::u16string& target, Prepared& out, const std::u16string* within = nullptr) {
    std::string native;
    if (!detail::nativePath(target, native)) return false;
    if (native.back() == '/') return false;   // a folder name

    struct stat lst;
    if (::lstat(native.c_str(), &lst) == 0) {
        // A dangling link or a loop does not resolve: refused.
        out.resolved = detail::realPath(native);
        if (out.resolved.empty()) return false;
        out.throughLink = S_ISLNK(lst.st_mode);
        struct stat st;
        if (::stat(out.resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (!isWritable(out.resolved, st)) return false;
        out.identity = detail::identityOf(st);
    } else if (errno == ENOENT) {
        std::string folder, name;
        detail::splitNative(native, folder, name);
        if (name.empty() || name == "." || name == "..") return false;
        const std::string real = detail::realPath(folder);
        if (real.empty()) return false;
        out.resolved = joinNative(real, name);
    } else {
        return false;
    }

    if (within != nullptr && !isInside(out.resolved, *within)) return false;

    std::string folder, name;
    detail::splitNative(out.resolved, folder, name);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    out.temp = joinNative(folder, "." + name.substr(0, kMaxStem) + ".mfXXXXXX");
    out.fd = ::mkostemp(out.temp.data(), O_CLOEXEC);
    return out.fd >= 0;
}

// Copies the target's user attributes and access ACL to the new file, as far
// as the file system and the process's rights allow: what other programs
// noted on the file, and who else may use it, stay with it.
void copyAttributes(const std::string& target, int fd) {
    const ssize_t listed = ::listxattr(target.c_str(), nullptr, 0);
    if (listed <= 0) return;
    std::string names(static_cast<std::size_t>(listed), '\0');
    const ssize_t got = ::listxattr(target.c_str(), names.data(), names.size());
    if (got <= 0) return;
    names.resize(static_cast<std::size_t>(got));
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.rfind("user.", 0) != 0 && name != "system.posix_acl_access") continue;
        const ssize_t size = ::getxattr(target.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = ::getxattr(target.c_str(), name.c_str(), value.data(), value.size());
        if (read < 0) continue;
        ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(read), 0);
    }
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);   // best effort: the rename has happened either way
    ::close(fd);
}

// The target as a commit may replace it: the file begun from, unchanged
// (size, modification and change times), or no file at all for a target
// that did not exist at begin.
bool stillAsBegun(const std::string& target, const TargetIdentity& identity) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) return !identity.known && errno == ENOENT;
    return identity.known && S_ISREG(st.st_mode) && detail::identityOf(st) == identity;
}

// Whether st is the file begun from, not written since: same file, size and
// modification time. Its change time is left aside, as the exchange of two
// names itself changes it.
bool unwrittenSince(const struct stat& st, const TargetIdentity& identity) {
    const TargetIdentity now = detail::identityOf(st);
    return S_ISREG(st.st_mode) && now.device == identity.device && now.inode == identity.inode &&
           now.size == identity.size && now.modified == identity.modified;
}

// A file system (or kernel) without renameat2's flags says so by these.
bool flagsUnsupported(int error) { return error == EINVAL || error == ENOSYS; }

// The new file of a commit: closed and removed on every way out of the
// commit, a throw included, unless it took the target's name (or that name
// now holds what must stay).
class NewFile {
public:
    NewFile(int fd, const std::string& path) : fd_(fd), path_(path) {}
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void keep() { kept_ = true; }

private:
    int fd_;
    const std::string& path_;
    bool kept_ = false;
};

// After the exchange of names the old file sits under the new file's name.
// Not written since it was begun from, it is removed (other hard links keep
// it). Written after the last check, it takes its name back and the new
// file goes with that rename: the other program keeps its work and the
// replacement fails. Calls nothing that allocates or throws.
bool settleExchange(const std::string& temp, const std::string& target, const std::string& folder,
                    const TargetIdentity& identity) {
    struct stat old;
    const bool replaced = ::lstat(temp.c_str(), &old) == 0 && unwrittenSince(old, identity);
    if (replaced) {
        ::unlink(temp.c_str());
    } else {
        // Should even this fail, the other program's file stays under the
        // hidden name rather than being removed.
        ::rename(temp.c_str(), target.c_str());
    }
    syncFolder(folder);
    return replaced;
}

// Gives the new file its owner, attributes and permission bits, syncs and
// closes it and lets it take the target's name. useMode: mode is given,
// else the target's own bits (0666 & ~umask for a new target). identity:
// the target as it was when the new file was begun; a target that changed
// since (another program wrote, replaced or made it) is not replaced, so
// that program's work is not lost. The last look at the target comes after
// the slow sync, as close to the change of names as the file system allows:
// where it exchanges two names atomically, the look comes right after the
// exchange and undoes it (settleExchange); elsewhere the target is checked
// right before a plain rename. fd is closed in every case; on failure the
// new file is removed.
bool finish(int fd, const std::string& temp, const std::string& target, bool useMode, mode_t mode,
            const TargetIdentity& identity) {
    NewFile file(fd, temp);
    const ReplacementHooksForTest test = hooks();
    struct stat mine, named;
    // The new file must still be the one the name points to (a library that
    // edited it by path might have replaced it), and the target unchanged.
    if (::fstat(fd, &mine) != 0 || ::lstat(temp.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
        mine.st_ino != named.st_ino || !stillAsBegun(target, identity)) {
        return false;
    }
    struct stat old;
    const bool exists = identity.known && ::lstat(target.c_str(), &old) == 0;
    if (exists) {
        // Keep the owner when a privileged run replaces someone else's file;
        // an unprivileged process cannot, but may still keep the group when
        // it belongs to it. Otherwise the new file is this process's own.
        if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0 && old.st_gid != mine.st_gid) {
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        copyAttributes(target, fd);
    }
    if (!useMode) mode = exists ? (old.st_mode & 07777) : (0666 & ~detail::currentUmask());
    bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = file.close() && ok;
    if (!ok) return false;
    callHook(test.synced, target);

    std::string folder, name;
    detail::splitNative(target, folder, name);
    if (!stillAsBegun(target, identity)) return false;
    callHook(test.checked, target);
    if (test.renameFlagsSupported) {
        // An existing target swaps names with the new file; a new one takes
        // the name only while no file holds it.
        const unsigned flags = identity.known ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), flags) == 0) {
            file.keep();
            if (identity.known) return settleExchange(temp, target, folder, identity);
            syncFolder(folder);
            return true;
        }
        if (!flagsUnsupported(errno)) return false;
        // Not here: the last check is just before a plain rename.
        if (!stillAsBegun(target, identity)) return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return false;
    file.keep();
    syncFolder(folder);
    return true;
}

}  // namespace

namespace detail {

bool replaceFromDescriptor(const std::u16string& target, int source, mode_t mode) {
    Prepared p;
    if (!prepare(target, p)) return false;
    if (!copyContent(source, p.fd)) {
        ::close(p.fd);
        ::unlink(p.temp.c_str());
        return false;
    }
    return finish(p.fd, p.temp, p.resolved, true, mode, p.identity);
}

}  // namespace detail

FileReplacement::~FileReplacement() { abort(); }

bool FileReplacement::begin(const std::u16string& target, EReplacementStart startAs) {
    return start(target, nullptr, startAs);
}

bool FileReplacement::beginWithin(const std::u16string& target, const std::u16string& folder) {
    return start(target, &folder, EReplacementStart::kEmpty);
}

bool FileReplacement::start(const std::u16string& target, const std::u16string* within, EReplacementStart startAs) {
    abort();
    Prepared p;
    if (!prepare(target, p, within)) return false;
    // The new file is this object's from here, by names whose moves do not
    // allocate: whatever throws below, abort (or the destructor) removes it.
    fd_ = p.fd;
    tempNative_.swap(p.temp);
    targetNative_.swap(p.resolved);
    throughLink_ = p.throughLink;
    identity_ = p.identity;
    callHook(hooks().created, targetNative_);
    tempPath_ = fromNative(tempNative_);
    targetPath_ = fromNative(targetNative_);
    if (startAs == EReplacementStart::kCopyOfTarget) {
        const int in = ::open(targetNative_.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0 && errno == ENOENT && !identity_.known) return true;   // a new target starts empty
        // The copy is of the file that was checked, and it did not change
        // while it was copied.
        struct stat before, after;
        const bool ok = in >= 0 && ::fstat(in, &before) == 0 && detail::identityOf(before) == identity_ &&
                        detail::copyContent(in, fd_) && ::fstat(in, &after) == 0 &&
                        detail::identityOf(after) == identity_ && ::lseek(fd_, 0, SEEK_SET) == 0;
        if (in >= 0) ::close(in);
        if (!ok) {
            abort();
            return false;
        }
    }
    return true;
}

bool FileReplacement::write(const void* data, std::size_t count) {
    if (fd_ < 0 || failed_) return false;
    if (!detail::writeAll(fd_, data, count)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool FileReplacement::copyFrom(const RegularFile& source, std::uint64_t offset, std::uint64_t count) {
    if (fd_ < 0 || failed_) return false;
    if (source.fd_ < 0 || !detail::copyRange(source.fd_, offset, count, fd_)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool FileReplacement::commit() {
    if (fd_ < 0) return false;
    if (failed_) {
        abort();
        return false;
    }
    // finish owns the new file from here; swapped out, nothing allocates.
    const int fd = fd_;
    std::string temp, target;
    temp.swap(tempNative_);
    target.swap(targetNative_);
    const TargetIdentity identity = identity_;
    fd_ = -1;
    abort();
    return finish(fd, temp, target, false, 0, identity);
}

void FileReplacement::abort() {
    // Nothing here allocates: it runs in the destructor, also while a throw
    // (a failed allocation, say) unwinds.
    if (fd_ >= 0) ::close(fd_);
    if (!tempNative_.empty()) ::unlink(tempNative_.c_str());
    fd_ = -1;
    failed_ = false;
    tempNative_.clear();
    targetNative_.clear();
    tempPath_.clear();
    targetPath_.clear();
    throughLink_ = false;
    identity_ = TargetIdentity();
}

bool replaceFileContents(const std::u16string& target, const void* data, std::size_t count) {
    FileReplacement r;
    return r.begin(target) && r.write(data, count) && r.commit();
}

}  // namespace HV::PAL
