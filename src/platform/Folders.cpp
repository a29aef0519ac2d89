#include "platform/Folders.h"

#include "platform/PlatformInternal.h"
#include "platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace HV::PAL {

namespace {

std::mutex g_privateMutex;
std::string g_privateFolder;   // native, links resolved; empty until made

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr openForReading(const std::string& path) {
    return FilePtr(std::fopen(path.c_str(), "re"), &std::fclose);
}

void dropTrailingSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// Where the private folder goes: an absolute $TMPDIR naming a folder, else
// /tmp. An unset, empty or relative TMPDIR, or one naming nothing, leaves
// /tmp. A TMPDIR naming something that exists and is not a folder is a
// setting the user made that cannot hold the folder: false, rather than
// quietly working somewhere else.
bool tempBase(std::string& out) {
    const char* env = std::getenv("TMPDIR");
    if (env && env[0] == '/') {
        struct stat st;
        if (::stat(env, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            out = detail::realPath(env);
            if (!out.empty()) return true;
        }
    }
    out = detail::realPath("/tmp");
    if (out.empty()) out = "/tmp";
    return true;
}

const int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder name below parent without following a link; a folder the
// owner locked (no read or search bit) is opened up first, as it lies in our
// private folder.
int openFolderAt(int parent, const char* name) {
    int fd = ::openat(parent, name, kOpenFolder);
    if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0)
        fd = ::openat(parent, name, kOpenFolder);
    return fd;
}

struct Level {
    std::string name;                  // in the level above
    dev_t dev;
    ino_t ino;
    std::vector<std::string> folders;  // subfolders still to remove
};

// Removes every entry of the open folder fd except subfolders, which are
// listed in level.folders. False when something could not be removed.
bool clearFiles(int fd, Level& level) {
    struct stat self;
    if (::fstat(fd, &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, S_IRWXU);   // entries of a write-protected folder cannot be unlinked
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    std::vector<std::string> files;
    bool ok = detail::forEachEntry(dir, [&](const struct dirent& e) {
        bool folder = e.d_type == DT_DIR;
        if (e.d_type == DT_UNKNOWN) {
            struct stat st;
            folder = ::fstatat(fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        (folder ? level.folders : files).push_back(e.d_name);
    });
    ::closedir(dir);
    for (const std::string& name : files) {
        if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
    }
    return ok;
}

// Removes the entry name below the open folder parent. A link or file is
// unlinked; a folder is emptied level by level without recursion and with
// one descriptor open at a time, so depth costs neither stack nor
// descriptors. Links are never followed.
bool removeEntry(int parent, const std::string& name) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;

    int current = openFolderAt(parent, name.c_str());
    if (current < 0) return false;
    struct stat opened;
    if (::fstat(current, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(current);
        return false;
    }
    bool ok = true;
    std::vector<Level> levels;
    levels.push_back(Level{name, opened.st_dev, opened.st_ino, {}});
    ok = clearFiles(current, levels.back()) && ok;

    for (;;) {
        Level& top = levels.back();
        if (!top.folders.empty()) {
            const std::string child = std::move(top.folders.back());
            top.folders.pop_back();
            struct stat cs;
            if (::fstatat(current, child.c_str(), &cs, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) ok = false;
                continue;
            }
            if (!S_ISDIR(cs.st_mode)) {
                if (::unlinkat(current, child.c_str(), 0) != 0 && errno != ENOENT) ok = false;
                continue;
            }
            const int next = openFolderAt(current, child.c_str());
            struct stat ns;
            if (next < 0 || ::fstat(next, &ns) != 0 || ns.st_dev != cs.st_dev || ns.st_ino != cs.st_ino) {
                if (next >= 0) ::close(next);
                ok = false;
                continue;
            }
            ::close(current);
            current = next;
            levels.push_back(Level{child, ns.st_dev, ns.st_ino, {}});
            ok = clearFiles(current, levels.back()) && ok;
            continue;
        }
        if (levels.size() == 1) break;

        // Go back up through "..", making sure it is the folder we came from.
        const int up = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        current = -1;
        const Level& above = levels[levels.size() - 2];
        struct stat us;
        if (up < 0 || ::fstat(up, &us) != 0 || us.st_dev != above.dev || us.st_ino != above.ino) {
            if (up >= 0) ::close(up);
            return false;
        }
        if (::unlinkat(up, top.name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        levels.pop_back();
        current = up;
    }
    ::close(current);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    return ok;
}

bool homeNative(std::string& out) {
    const char* env = std::getenv("HOME");
    if (env && env[0] != '\0') {
        out = env;
    } else {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        if (size <= 0) size = 16384;
        for (;;) {
            std::vector<char> buffer(static_cast<std::size_t>(size));
            struct passwd pw;
            struct passwd* found = nullptr;
            const int rc = ::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found);
            if (rc == ERANGE && size < (1L << 20)) {
                size *= 2;
                continue;
            }
            if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') return false;
            out = found->pw_dir;
            break;
        }
    }
    dropTrailingSlashes(out);
    return true;
}

// The value of an assignment in user-dirs.dirs: a double-quoted text with
// backslash escapes, or a bare word. False when it is malformed.
bool shellValue(const char* p, std::string& out) {
    out.clear();
    if (*p == '"') {
        for (++p; *p; ++p) {
            if (*p == '"') return true;
            if (*p == '\\' && p[1]) ++p;
            out.push_back(*p);
        }
        return false;   // no closing quote
    }
    for (; *p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '#'; ++p) {
        if (*p == '\\' && p[1]) ++p;
        out.push_back(*p);
    }
    return true;
}

// XDG_MUSIC_DIR from the user-dirs file, "$HOME" expanded; empty when the
// file or a usable entry is missing.
std::string xdgMusicDir(const std::string& home) {
    std::string config;
    const char* env = std::getenv("XDG_CONFIG_HOME");
    if (env && env[0] == '/') config = env;
    else config = home + "/.config";
    dropTrailingSlashes(config);

    FilePtr f = openForReading(config + "/user-dirs.dirs");
    if (!f) return {};
    std::string result;
    char line[4096];
    while (std::fgets(line, sizeof line, f.get())) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        static const char kKey[] = "XDG_MUSIC_DIR";
        if (std::strncmp(p, kKey, sizeof kKey - 1) != 0) continue;   // also skips comments
        p += sizeof kKey - 1;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') continue;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        std::string value;
        if (!shellValue(p, value)) continue;
        std::string expanded;
        for (const char* var : {"$HOME", "${HOME}"}) {
            const std::size_t n = std::strlen(var);
            if (value.compare(0, n, var) == 0 && (value.size() == n || value[n] == '/')) {
                expanded = home + value.substr(n);
                break;
            }
        }
        if (expanded.empty() && !value.empty() && value[0] == '/') expanded = value;
        if (!expanded.empty()) result = expanded;   // the last valid line wins, as in a shell
    }
    dropTrailingSlashes(result);
    return result;
}

// Undoes the octal escapes (\040 and the like) of /proc/self/mountinfo.
std::string decodeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace

namespace detail {

std::string realPath(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : std::string();
}

bool underFolder(const std::string& path, const std::string& folder) {
    if (folder == "/") return path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace detail

bool privateTempFolder(std::u16string& out) {
    std::lock_guard<std::mutex> lock(g_privateMutex);
    if (g_privateFolder.empty()) {
        std::string base;
        if (!tempBase(base)) return false;
        std::string pattern = (base == "/" ? "" : base) + "/mirafold-XXXXXX";
        if (!::mkdtemp(pattern.data())) return false;
        g_privateFolder = pattern;   // the base is resolved already
        // The folder means nothing once the process is gone, whichever way it
        // ends normally: never leave it behind in the shared temporary folder.
        static const bool cleanupRegistered = std::atexit(removePrivateTempFolder) == 0;
        (void)cleanupRegistered;
    }
    out = fromNative(g_privateFolder);
    return true;
}

void removePrivateTempFolder() {
    std::lock_guard<std::mutex> lock(g_privateMutex);
    if (g_privateFolder.empty()) return;
    std::string folder, name;
    detail::splitNative(g_privateFolder, folder, name);
    const int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        removeEntry(parent, name);
        ::close(parent);
    }
    g_privateFolder.clear();
}

bool deleteTree(const std::u16string& path) {
    std::string native;
    if (!detail::nativePath(path, native)) return false;
    dropTrailingSlashes(native);
    std::string folder, name;
    detail::splitNative(native, folder, name);
    if (name.empty() || name == "." || name == ".." || name == "/") return false;

    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_privateMutex);
        root = g_privateFolder;
    }
    if (root.empty()) return false;
    const std::string realFolder = detail::realPath(folder);
    if (realFolder.empty() || !detail::underFolder(realFolder, root)) return false;

    // Walk down from the private folder one component at a time, so no link
    // swapped in after the check is followed.
    int current = ::open(root.c_str(), kOpenFolder);
    if (current < 0) return false;
    std::string rest = realFolder.substr(root.size());
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const std::size_t slash = rest.find('/', pos);
        const std::size_t end = slash == std::string::npos ? rest.size() : slash;
        if (end > pos) {
            const std::string component = rest.substr(pos, end - pos);
            const int next = ::openat(current, component.c_str(), kOpenFolder);
            ::close(current);
            if (next < 0) return false;
            current = next;
        }
        pos = end + 1;
    }
    const bool ok = removeEntry(current, name);
    ::close(current);
    return ok;
}

bool currentFolder(std::u16string& out) {
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), &::free);
    if (!cwd || cwd.get()[0] != '/') return false;   // "(unreachable)..." is not a path
    out = fromNative(cwd.get());
    return true;
}

bool homeFolder(std::u16string& out) {
    std::string home;
    if (!homeNative(home)) return false;
    out = fromNative(home);
    return true;
}

bool musicFolder(std::u16string& out) {
    std::string home;
    if (!homeNative(home)) return false;
    std::string music = xdgMusicDir(home);
    if (music.empty()) music = (home == "/" ? "" : home) + "/Music";
    out = fromNative(music);
    return true;
}

namespace {

// Without a mount table: the highest folder above the path that is still on
// the path's device.
std::string mountPointByDevice(const std::string& resolved) {
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) return "/";
    std::string current = resolved;
    while (current != "/") {
        std::string folder, name;
        detail::splitNative(current, folder, name);
        struct stat up;
        if (::stat(folder.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        current = folder;
    }
    return current;
}

}  // namespace

std::u16string mountPointOf(const std::u16string& path) {
    return mountPointOf(path, "/proc/self/mountinfo");
}

std::u16string mountPointOf(const std::u16string& path, const char* mountTablePath) {
    std::string native;
    if (!detail::nativePath(path, native)) return u"\\";
    // The nearest existing folder stands for a path not made yet.
    std::string resolved;
    for (;;) {
        resolved = detail::realPath(native);
        if (!resolved.empty()) break;
        std::string folder, name;
        detail::splitNative(native, folder, name);
        if (folder == native || name.empty()) break;
        native = folder;
    }
    if (resolved.empty() || resolved[0] != '/') return u"\\";

    FilePtr f = openForReading(mountTablePath);
    if (!f) {
        const std::string byDevice = mountPointByDevice(resolved);
        return byDevice == "/" ? u"\\" : fromNative(byDevice);
    }
    std::string best = "/";
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, f.get()) >= 0) {
        // Fields: id, parent id, major:minor, root, mount point, ...
        const char* p = line;
        for (int skip = 0; skip < 4 && p; ++skip) {
            p = std::strchr(p, ' ');
            if (p) ++p;
        }
        if (!p) continue;
        const char* end = std::strchr(p, ' ');
        if (!end) continue;
        const std::string mount = decodeMountField(std::string(p, end));
        if (mount.empty() || mount[0] != '/') continue;
        // At equal length the later line wins: it is mounted on top.
        if (detail::underFolder(resolved, mount) && mount.size() >= best.size()) best = mount;
    }
    std::free(line);
    if (best == "/") return u"\\";
    return fromNative(best);
}

}  // namespace HV::PAL
