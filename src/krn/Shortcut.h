// Shortcut (".lnk") files. There is no shell link service on Linux, so the
// file's public binary layout is read directly: the header, the link target
// list (skipped), the link info with the local base path, and the string data
// up to the relative path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krn/FileName.h"

namespace HV::KRN {

struct ShortcutPaths {
    WString localBasePath;   // local base path + common path suffix, as written (e.g. "C:\x\y.mp3")
    WString relativePath;    // relative to the link's own folder (e.g. ".\y.mp3")
};

// Files larger than this are not taken for shortcuts.
constexpr std::size_t kMaxShortcutFileBytes = 1024 * 1024;

// Parses a shortcut held in memory. False when the bytes are not a valid
// shortcut (every size and offset is checked against the bytes present) or
// name no target path.
bool parseShortcut(const std::uint8_t* data, std::size_t size, ShortcutPaths& out);

// Resolves the shortcut file linkPath to its target: the local base path, else
// the relative path against the link's folder. out is cleared; an existing
// folder becomes a directory name, anything else must pass the strict parse.
// On success out's shortcut origin is linkPath. There is never any user
// interface, so noUserInterface changes nothing.
bool resolveShortcut(const WString& linkPath, FileName& out, bool noUserInterface);

}  // namespace HV::KRN
