// Special folders and the program's private working folder.
#pragma once

#include <string>

namespace HV::PAL {

// The process's private working folder: made once with mkdtemp (mode 0700)
// in $TMPDIR (when it is an absolute, existing folder) or /tmp. Returned in
// backslash form without a trailing separator. False when it cannot be made,
// and when an absolute TMPDIR names something existing that is not a folder.
bool privateTempFolder(std::u16string& out);
// Deletes the private working folder with everything in it (at shutdown; it
// is also removed at normal process exit).
void removePrivateTempFolder();

// Deletes a folder tree that lies inside the private working folder: never
// follows a symbolic link (a link is removed as an entry), never leaves that
// folder. False when the path is outside it or something could not be removed.
bool deleteTree(const std::u16string& path);

// The process's working folder (where relative paths start), in backslash
// form, as the kernel reports it. False when it cannot be read (removed, or
// not reachable from the process's root).
bool currentFolder(std::u16string& out);

// $HOME, else the password database. False when unknown.
bool homeFolder(std::u16string& out);
// XDG_MUSIC_DIR from ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs, else ~/Music.
// False only when the home folder is unknown; existence is not tested.
bool musicFolder(std::u16string& out);

// The mount point of the file system that holds path (from
// /proc/self/mountinfo, links resolved), in backslash form without a trailing
// separator except for the root ("\"). "\" when nothing better is known.
std::u16string mountPointOf(const std::u16string& path);
// The same from the given mount table. When the table cannot be read, the
// highest folder above the path that is still on the path's device.
std::u16string mountPointOf(const std::u16string& path, const char* mountTablePath);

}  // namespace HV::PAL
