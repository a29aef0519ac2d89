// Sub-crates: Serato keeps one file per crate in the folder "Subcrates" of
// its library and writes nesting into the file name: the parts separated by
// "%%" are the crate's ancestors from the top down ("a%%b%%c.crate" is the
// crate c inside b inside a). Each crate becomes a playlist of the manager's
// tree; its tracks also go to the playlist of every ancestor, and the
// children of a crate live in a folder named after it with "_" appended:
//
//   a.crate        -> playlist a
//   a%%b.crate     -> playlists a, a_\b;         folder a_
//   a%%b%%c.crate  -> playlists a, a_\b, a_\b_\c; folders a_, a_\b_
//
// Crates are imported level by level (a crate's level is 1 plus the number of
// "%%" in its file name; levels 1 to 20), so a parent's own crate fills its
// playlist before its children add to it. A '\' inside a part (a Linux name)
// becomes '/' in the playlist name, because '\' separates the tree's paths.
#pragma once

#include <cstdint>
#include <functional>

#include "Base/Database/ContentCollectionMgr.h"
#include "importer/ConsoleStreams.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "krn/WString.h"

namespace HV::Importer {

constexpr int kMaxSubcrateLevel = 20;

// Results of importSubcrates.
enum ESubcratesResult : std::int32_t {
    kSubcratesImported = 0,      // whatever single crates did
    kSubcratesFolderMissing = 2, // no "Subcrates" folder (an error line says where it was looked for)
    kSubcratesCancelled = 3
};
extern const char16_t kSubcratesFolderName[];   // "Subcrates"
extern const char16_t kSubcrateSeparator[];     // "%%"

// One sub-crate import of the database run.
struct SubcrateImport {
    KRN::FileName serato;                      // the Serato folder (a directory name)
    DB::ContentCollectionMgrRef manager;
    KRN::FileTypeGroup* crateGroup = nullptr;  // files whose type is in it are crates
    std::function<bool()> pollCancel;          // true: kSubcratesCancelled; empty never cancels
    ConsoleStreams console;
};

// Imports every crate of "Subcrates" in 20 passes by level, each a walk of
// the folder in sorted order that polls for cancellation before every entry.
// Prints "processing crate [name] ... " and " done" or " failed" per crate.
std::int32_t importSubcrates(const SubcrateImport& import);

// Imports one crate file: reads it into a list of its own outside the tree,
// then appends its tracks to the playlist of every part of its name.
// kSeratoTracksFound on success, kSeratoReadFailed when the crate cannot be
// read, has no tracks, a part of its name is the collection list's own
// ("$COLLECTION" at the top), or a playlist cannot be made (playlists filled
// before stay filled).
std::int32_t importSubcrateFile(const KRN::FileName& crate, const DB::ContentCollectionMgrRef& manager);

// A crate's name, or a part of it, as a playlist name: the tree separates
// its paths with '\', so a '\' of the name (held as U+F05C) becomes '/'.
KRN::WString playlistNamePart(KRN::WString part);

// Takes the next part off the front of rest: the text before the first "%%"
// (rest keeps what follows it), or all of rest (rest becomes empty).
void splitSubcrateName(KRN::WString& rest, KRN::WString& part);

// 1 plus the number of "%%" in the name (with extension), counted from the
// left without overlap.
int subcrateLevel(const KRN::WString& nameWithExtension);

// False (out untouched) when serato is not an existing folder; otherwise out
// becomes the directory name of "Subcrates" inside it and the result says
// whether that folder exists.
bool findSeratoSubcratesFolder(const KRN::FileName& serato, KRN::FileName& out);

}  // namespace HV::Importer
