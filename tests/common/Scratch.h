// Test fixtures made at run time, shared by the test programs: a scratch
// folder, byte files, environment and file-size-limit overrides.
#pragma once

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scratch {

// A fresh folder (links resolved) removed with everything in it at the end;
// made in the temporary folder, or in base (another file system, say).
class Folder {
public:
    explicit Folder(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / "mf-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = std::filesystem::canonical(pattern).string();
    }
    ~Folder() {
        std::error_code ec;
        // Undo read-only modes a test set, so removal works without root.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(root_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& root() const { return root_; }
    std::string native(const std::string& relative) const { return root_ + "/" + relative; }
    // The folder itself when relative is empty.
    std::filesystem::path fsPath(const std::string& relative = {}) const {
        return relative.empty() ? std::filesystem::path(root_) : std::filesystem::path(native(relative));
    }
    // The program's form ("\tmp\mf-test-x\a"); relative is a native path ("a/b").
    std::u16string path(const std::string& relative) const {
        return HV::PAL::fromNative(native(relative));
    }
    std::u16string path() const { return HV::PAL::fromNative(root_); }

private:
    std::string root_;
};

inline void writeBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    ::chmod(path.c_str(), mode);
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode = 0644) {
    writeBytes(path, std::string(bytes.begin(), bytes.end()), mode);
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names in a folder, sorted, to spot leftovers.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets (or unsets) an environment variable for the scope.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvOverride() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Limits the size of files this process writes, so a write past the limit
// fails with EFBIG: a real mid-write failure.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }

private:
    struct rlimit old_ {};
    sighandler_t oldHandler_;
};

}  // namespace scratch
