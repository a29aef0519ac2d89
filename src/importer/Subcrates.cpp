#include "importer/Subcrates.h"

#include "Base/Database/ContentList.h"
#include "Base/Database/PlaylistTree.h"
#include "importer/ReleasedEntries.h"
#include "importer/SeratoReader.h"
#include "krn/DirectoryIterator.h"
#include "krn/FileSystem.h"
#include "platform/Text.h"

namespace HV::Importer {

using DB::ContentCollectionMgrRef;
using DB::ContentList;
using DB::ContentListRef;
using KRN::FileName;
using KRN::WString;

const char16_t kSubcratesFolderName[] = u"Subcrates";
const char16_t kSubcrateSeparator[] = u"%%";

namespace {

constexpr std::size_t kSeparatorUnits = 2;

}  // namespace

WString playlistNamePart(WString part) {
    for (char16_t& unit : part) {
        if (unit == PAL::kBackslashInName || unit == u'\\') unit = u'/';
    }
    return part;
}

void splitSubcrateName(WString& rest, WString& part) {
    const std::size_t at = rest.find(kSubcrateSeparator);
    if (at == WString::npos) {
        part = rest;
        rest.clear();
        return;
    }
    part = rest.substr(0, at);
    rest.erase(0, at + kSeparatorUnits);
}

int subcrateLevel(const WString& nameWithExtension) {
    int level = 1;
    for (std::size_t at = nameWithExtension.find(kSubcrateSeparator); at != WString::npos;
         at = nameWithExtension.find(kSubcrateSeparator, at + kSeparatorUnits)) {
        ++level;
    }
    return level;
}

bool findSeratoSubcratesFolder(const FileName& serato, FileName& out) {
    if (!KRN::directoryExists(serato)) return false;
    out.clear();
    out.setDirectory(serato.getDirectory(true) + kSubcratesFolderName, true);
    return KRN::directoryExists(out);
}

std::int32_t importSubcrateFile(const FileName& crate, const ContentCollectionMgrRef& manager) {
    if (!manager) return kSeratoReadFailed;
    // A list of its own, not in the tree: no crate name can collide with it,
    // and nothing of it is left behind when the crate fails.
    const ContentListRef tracks = ContentList::create(DB::kContentListPlain, nullptr, manager.get(), false);
    if (!tracks) return kSeratoReadFailed;
    if (readSeratoCrate(crate, tracks, false) != kSeratoTracksFound) return kSeratoReadFailed;

    WString rest = crate.name();
    WString prefix;
    std::int32_t result = kSeratoTracksFound;
    for (int level = 1; level <= kMaxSubcrateLevel; ++level) {
        WString part;
        splitSubcrateName(rest, part);
        part = playlistNamePart(part);
        const WString path = prefix + part;
        // The collection's own list is no crate's playlist: a crate named
        // after it would add its tracks to the collection a second time.
        if (path == DB::kCollectionListName) {
            result = kSeratoReadFailed;
            break;
        }
        // The tracks go straight into the tree's own list: a copy of it,
        // filled and committed back, would copy the whole list twice for
        // every crate below it. Committing the tree's own list only records
        // its path as changed.
        ContentListRef playlist = manager->listAtPath(path);
        if (!playlist) playlist = manager->createList(DB::kContentListPlain, path, false);
        if (!playlist) {
            result = kSeratoReadFailed;
            break;
        }
        playlist->insertList(tracks.get(), -1, false, false, false, false, false);
        manager->commitList(playlist);
        if (rest.empty()) break;
        // An existing folder stays as it is.
        manager->createFolder(prefix + part + u"_");
        prefix += part + u"_\\";
    }
    tracks->clear();
    return result;
}

std::int32_t importSubcrates(const SubcrateImport& import) {
    std::ostream& out = *import.console.out;
    std::ostream& err = *import.console.err;

    FileName sub;
    if (!findSeratoSubcratesFolder(import.serato, sub)) {
        err << "error: can not find serato sub-crates directory: [" << consoleText(sub.path()) << "]"
            << std::endl;
        return kSubcratesFolderMissing;
    }
    out << "start processing sub-crates folder [" << consoleText(sub.path()) << "]" << std::endl;

    KRN::FileType* allFiles = KRN::FileTypeRegistry::builtinType(KRN::kFileTypeAllFiles);
    for (int level = 1; level <= kMaxSubcrateLevel; ++level) {
        KRN::DirectoryIterator walk(allFiles, sub, 0);
        for (;;) {
            FileName entry;
            if (!walk.next(entry)) break;
            if (import.pollCancel && import.pollCancel()) return kSubcratesCancelled;
            if (entry.kind() != KRN::kFileKindFile) continue;
            if (!KRN::FileTypeRegistry::isTypeInGroup(entry.fileType(), import.crateGroup)) continue;
            const WString name = entry.getName(true);
            if (subcrateLevel(name) != level) continue;
            out << "processing crate [" << consoleText(name) << "] ... " << std::flush;
            const std::int32_t result = importSubcrateFile(entry, import.manager);
            out << (result == kSeratoTracksFound ? " done" : " failed") << std::endl;
            // The crate's entries and its temporary list, released by now,
            // go at once rather than when the idle deletion thread runs.
            ReleasedEntries::deleteNow();
        }
    }
    return kSubcratesImported;
}

}  // namespace HV::Importer
