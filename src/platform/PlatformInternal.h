// Helpers shared by the platform sources only; not part of the platform API.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Files.h"

namespace HV::PAL::detail {

// The native form of a program path; false when it holds a NUL unit (the OS
// would cut the path there) or is empty.
bool nativePath(const std::u16string& path, std::string& out);

// Writes every byte, retrying partial writes and EINTR.
bool writeAll(int fd, const void* data, std::size_t count);
// Copies everything from the current position of from to to.
bool copyContent(int from, int to);
// Copies count bytes of from at offset to the current position of to, in
// the kernel where it can; false unless every byte was copied.
bool copyRange(int from, std::uint64_t offset, std::uint64_t count, int to);

// The identity of what st describes.
TargetIdentity identityOf(const struct stat& st);

// The process's umask, read without changing it.
mode_t currentUmask();

// The path with every link and "."/".." resolved (realpath); empty when it
// cannot be resolved (missing, a dangling link, a loop).
std::string realPath(const std::string& path);
// Whether path is folder or lies below it (both native and resolved).
bool underFolder(const std::string& path, const std::string& folder);

// The folder part and the last component of a native path ("/a/b" -> "/a",
// "b"; "b" -> ".", "b"). Trailing slashes are ignored.
void splitNative(const std::string& path, std::string& folder, std::string& name);

// Replaces target (or creates it) with the bytes of the open descriptor
// source, under the same rules as FileReplacement, but the new file gets the
// permission bits mode instead of the old target's. The target is untouched
// on failure.
bool replaceFromDescriptor(const std::u16string& target, int source, mode_t mode);

// Hands every entry of the open folder dir except "." and ".." to
// visit(const dirent&), in the order readdir gives them. False when readdir
// stopped on an error rather than at the end, so a caller never takes a cut
// listing for the whole folder.
template <typename Visit>
bool forEachEntry(DIR* dir, Visit&& visit) {
    for (;;) {
        errno = 0;   // readdir gives null both at the end and on an error
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) return errno == 0;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        visit(*entry);
    }
}

}  // namespace HV::PAL::detail
