// The importer's three runs and the import of one track.
#include "importer/ImporterApp.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentFileTypes.h"
#include "importer/ReleasedEntries.h"
#include "importer/SeratoReader.h"
#include "importer/TrackPipeline.h"
#include "krn/DirectoryIterator.h"
#include "krn/FileSystem.h"
#include "platform/Files.h"
#include "tags/formats/TagDispatcher.h"

namespace HV::Importer {

using KRN::FileName;
using KRN::WString;

namespace {

const char16_t kCollectionFileName[] = u"Mirafold.svl";
const char16_t kPlaylistFileExtension[] = u".svl";
// The tags of most tracks, a cover included; more is read as it is needed,
// and reading ahead what a run never needs costs the disk's time.
constexpr std::uint64_t kTagPrefetchBytes = 256 * 1024;

// Threads that write new track files while the next tracks are read.
unsigned writeWorkers() {
    constexpr unsigned kMaxWorkers = 4;
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, kMaxWorkers);
}

std::string shown(const FileName& name) { return consoleText(name.path()); }

// The output file in folder's directory, with the collection-file type.
FileName outputFile(const FileName& folder, const WString& nameWithExtension) {
    FileName out;
    out.setDirectory(folder.getDirectory(true), true);
    out.setName(nameWithExtension, true);
    if (DB::ContentFileTypes* table = DB::ContentFileTypes::instance())
        out.setFileType(table->type(DB::ContentFileTypes::kSlotSvl));
    return out;
}

// Settles a track's write once its outcome is known. The collection holds a
// copy of the track made before the write: the file's new times and size
// reach it only when the track is stored again, so the collection file
// shows the file as written and the next run finds nothing in it to change.
void settleWrite(DB::ContentCollectionMgr& manager, const DB::ContentEntryTrackRef& track, bool written) {
    track->settleTagWrite(written);
    if (written) manager.addEntry(DB::ContentEntryRef(track));
}

}  // namespace

void ImporterApp::writeModeLine() {
    std::ostream& out = *console_.out;
    if (overwriteCues) {
        out << "all existing solvane cues/loops will be overwritten" << std::endl;
    } else {
        out << "existing solvane cues/loops will be merged" << std::endl;
    }
    if (tagAccess_) tagAccess_->setCueImportMode(overwriteCues ? DB::kCueModeOverwrite : DB::kCueModeMerge);
}

DB::ContentEntryTrackRef ImporterApp::importTrack(const FileName& trackPath) {
    const DB::ContentEntryTrackRef track = makeTrackAt(trackPath);
    if (!track || track->readTags() != DB::kTagResultOk) return nullptr;
    // A key the collection holds already is overwritten with every field.
    manager->addEntry(DB::ContentEntryRef(track));
    DB::ContentEntryTrack::setTagWriteMode(DB::kTagWriteContainer);
    // Under a pipeline the new file may still be under way when writeTags
    // answers: the track is settled once the write's outcome is known.
    if (track->writeTags(DB::ETagWriteSettle::ByCaller) != DB::kTagResultOk) return nullptr;
    if (!pipeline_ || !pipeline_->writeHandedOver()) settleWrite(*manager, track, true);
    return track;
}

void ImporterApp::reportTrackFailure(const FileName& trackPath, ETrackSource source, std::ostream& err) const {
    if (source == ETrackSource::Folder) err << std::endl;
    err << "error: could not process track: [" << shown(trackPath)
        << "] make sure this track is not opened in another application" << std::endl;
}

ImporterApp::ETrackStep ImporterApp::processTrack(const FileName& candidate, ETrackSource source) {
    std::ostream& out = *console_.out;
    std::ostream& err = *console_.err;
    const bool database = source == ETrackSource::Database;
    // A skipped track of the database run is followed by a poll; the other
    // runs go straight to the next one.
    const auto skip = [&] { return database && pollCancel() ? ETrackStep::Cancelled : ETrackStep::Next; };

    if (candidate.kind() != KRN::kFileKindFile) return skip();
    if (database && pollCancel()) return ETrackStep::Cancelled;
    if (source != ETrackSource::Folder && !KRN::fileExists(candidate)) {
        err << "error: could not process track: [" << shown(candidate) << "] file does not exist !!!"
            << std::endl;
        return ETrackStep::Next;
    }
    FileName trackPath = candidate;
    FileName::updateFileType(trackPath);
    if (trackPath.fileType() == nullptr || !KRN::FileTypeRegistry::isTypeInGroup(trackPath.fileType(), trackGroup))
        return skip();

    out << "processing track [" << consoleText(trackPath.getName(true)) << "] ... " << std::flush;
    if (pollCancel()) return ETrackStep::Cancelled;
    if (const DB::ContentEntryTrackRef track = importTrack(trackPath)) {
        if (pipeline_ && pipeline_->writeHandedOver()) {
            // The line waits for the new file to be in place.
            pipeline_->whenWritten([this, track, trackPath, source](bool written, std::ostream& out, std::ostream& err) {
                settleWrite(*manager, track, written);
                if (written) {
                    out << "done" << std::endl;
                } else {
                    reportTrackFailure(trackPath, source, err);
                }
            });
        } else {
            out << "done" << std::endl;
        }
    } else {
        reportTrackFailure(trackPath, source, err);
    }
    return pollCancel() ? ETrackStep::Cancelled : ETrackStep::Next;
}

std::int32_t ImporterApp::processList(const DB::ContentListRef& list, ETrackSource source) {
    // Finishes every write and shows every line on each way out.
    TrackPipeline pipeline(console_, writeWorkers());
    ReleasedEntries released;
    // The size is read again at every position: the list is the model's own.
    for (int position = 0; list && position < list->size(); ++position) {
        released.countTrack();
        const DB::ContentEntryTrackRef track = DB::ContentEntryTrack::fromEntry(list->entryAt(position));
        if (!track) return kResultExportFailed;
        // The disk reads the start of the next track, where its tags are,
        // while this one is worked on.
        if (position + 1 < list->size()) {
            if (const DB::ContentEntryTrackRef next = DB::ContentEntryTrack::fromEntry(list->entryAt(position + 1)))
                PAL::prefetchFile(next->getFileName().path(), kTagPrefetchBytes);
        }
        const FileName trackPath = track->getFileName();
        // The track's lines go to the pipeline, which shows them in order.
        const ConsoleStreams console = console_;
        console_ = pipeline.beginTrack(trackPath);
        pipeline_ = &pipeline;
        struct Restore {
            ImporterApp& app;
            ConsoleStreams console;
            ~Restore() {
                app.console_ = console;
                app.pipeline_ = nullptr;
            }
        } restore{*this, console};
        const ETrackStep step = processTrack(trackPath, source);
        pipeline.endTrack();
        if (step == ETrackStep::Cancelled) return kResultCancelled;
    }
    return kResultSuccess;
}

std::int32_t ImporterApp::runFolderImport() {
    std::ostream& out = *console_.out;
    out << "start processing folder [" << consoleText(path.getDirectory(true)) << "]" << std::endl;
    out << (noSubfolders ? "iterativ search (no subfolders)" : "recursive search (include subfolders)")
        << std::endl;
    writeModeLine();

    // The whole walk is taken before any file is touched: a file rewritten
    // through a temporary file beside it is never met twice, and the
    // temporary file never at all. Linked folders are not descended.
    std::vector<FileName> files;
    {
        KRN::DirectoryIterator walk(KRN::FileTypeRegistry::builtinType(KRN::kFileTypeAllFiles), path,
                                    noSubfolders ? 0u : std::uint32_t{KRN::DirectoryIterator::kRecurse});
        FileName entry;
        while (walk.next(entry)) files.push_back(entry);
    }
    out << std::endl;
    ReleasedEntries released;
    for (std::size_t done = 0; done < files.size(); ++done) {
        released.countTrack();
        if (processTrack(files[done], ETrackSource::Folder) == ETrackStep::Cancelled) return kResultCancelled;
    }
    // No collection file: the entries stay until shutdown clears them.
    return kResultSuccess;
}

std::int32_t ImporterApp::importSubcrates() {
    SubcrateImport import;
    import.serato = path;
    import.manager = manager;
    import.crateGroup = crateGroup;
    import.pollCancel = [this] { return pollCancel(); };
    import.console = console_;
    return HV::Importer::importSubcrates(import);
}

std::int32_t ImporterApp::runDatabaseImport() {
    std::ostream& out = *console_.out;
    std::ostream& err = *console_.err;
    if (path.isEmpty() && !findSeratoDatabaseFolder(path)) {
        err << "error: can not find serato database directory: [" << shown(path) << "]" << std::endl;
        return kResultNoLibrary;
    }
    out << "start processing database [" << shown(path) << "]" << std::endl;
    writeModeLine();
    manager->setCollectionListOpen(true);

    out << "reading dabase file [" << shown(path) << "] ... " << std::flush;
    const std::int32_t read = readSeratoDatabase(path, manager);
    if (read != kSeratoTracksFound) reportParseError(path, read);
    out << "done" << std::endl;

    const std::int32_t crates = importSubcrates();
    if (read != kSeratoTracksFound && crates != kSubcratesImported) {
        manager->clearAll();
        manager->setCollectionListOpen(false);
        return crates;
    }

    const std::int32_t tracks = processList(manager->collectionListRef(), ETrackSource::Database);
    if (tracks != kResultSuccess) return tracks;

    const FileName output = outputFile(path, kCollectionFileName);
    out << "exporting database file to [" << consoleText(output.getName(true)) << "] ... " << std::flush;
    std::int32_t result = kResultSuccess;
    if (manager->writeFile(output) == 0) {
        out << "done" << std::endl;
    } else {
        err << std::endl
            << "error: error at writing serato/solvane collection [" << shown(output) << "]" << std::endl;
        result = kResultExportFailed;
    }
    manager->clearAll();
    manager->setCollectionListOpen(false);
    return result;
}

std::int32_t ImporterApp::runCrateImport(const FileName& crate) {
    std::ostream& out = *console_.out;
    std::ostream& err = *console_.err;
    const std::string crateName = consoleText(crate.getName(true));
    out << "start processing crate [" << crateName << "]" << std::endl;
    writeModeLine();

    const WString listPath = playlistNamePart(crate.getName(false));
    const DB::ContentListRef playlist = manager->createList(DB::kContentListPlain, listPath, false);
    if (playlist) {
        out << "reading crate [" << crateName << "] ... " << std::flush;
        const std::int32_t read = readSeratoCrate(crate, playlist, false);
        if (read != kSeratoTracksFound) {
            reportParseError(crate, read);
        } else {
            out << "done" << std::endl;
            manager->commitList(playlist);
            const std::int32_t tracks = processList(playlist, ETrackSource::Crate);
            if (tracks != kResultSuccess) return tracks;

            const FileName output = outputFile(crate, crate.getName(false) + kPlaylistFileExtension);
            out << "exporting crate to [" << consoleText(output.getName(true)) << "] ... " << std::flush;
            if (manager->writeFile(output) == 0) {
                out << "done" << std::endl;
            } else {
                err << std::endl
                    << "error: error at export of solvane playlist [" << shown(output) << "]" << std::endl;
            }
        }
    }
    // Also after a failed read or export: single failures end a crate run
    // normally.
    manager->removeList(listPath);
    manager->clearAll();
    return kResultSuccess;
}

void ImporterApp::reportParseError(const FileName& file, std::int32_t code) {
    std::ostream& err = *console_.err;
    err << std::endl;
    switch (code) {
    case kSeratoWrongVersion:
        err << "error: can not parse crate/database [" << shown(file) << "] because Version is unknown !"
            << std::endl;
        break;
    case kSeratoNoTracks:
        err << "error: crate/database [" << shown(file) << "] does not contain any tracks !" << std::endl;
        break;
    default:
        err << "error: unknown error during parsing of crate/database [" << shown(file) << "] SORRY !!!"
            << std::endl;
        break;
    }
}

}  // namespace HV::Importer
