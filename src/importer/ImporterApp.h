// The importer: the one object main keeps for the whole process. It starts
// the libraries and the process-wide services in a fixed order, reads the
// command line, performs one run (database, crate or folder), and takes
// everything down again in a fixed order.
//
// Runs:
//   database  (default, or -d:FOLDER)  the Serato library becomes the
//             collection file "Mirafold.svl" in the Serato folder, each
//             crate of "Subcrates" a playlist in it
//   crate     (-p:FILE.crate)          one crate becomes FILE.svl beside it
//   folder    (-f:FOLDER, -i without subfolders)  the audio files of a folder
//             get their Serato markers as cue points; no collection file
// Option -r replaces existing cue points and loops instead of merging.
//
// Console: progress to the out stream, errors to the err stream. A line that
// ends in "] ... " is finished by "done" on out or by an error line on err;
// with std::cerr tied to std::cout the two interleave in the order written.
//
// Cancel channel: at start-up the importer connects to a local listener on
// a fixed port and polls the connection between the steps of a run; the byte
// 'q' from the listener ends the run with kResultCancelled, and so do SIGINT
// and SIGTERM, which main turns into a flag the same polls read. The
// listener is not authenticated: any local process listening on that port
// can cancel a run, which is all it can do (nothing is sent to it, nothing
// it sends is kept beyond a poll).
//
// A console line that cannot be written (standard output closed, as when
// piped into a program that quit) is lost and changes nothing else: no step
// looks at the streams' state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "importer/ConsoleStreams.h"
#include "importer/Subcrates.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"

namespace HV::VUI {
class Socket;
}
namespace HV::DB {
class AudioFileTagAccess;
class ContentFileTypes;
}

namespace HV::Importer {

class TrackPipeline;

// The results of a run; they become the process exit code.
enum EImportResult : std::int32_t {
    kResultSuccess = 0,
    kResultCommandLineRefused = 1,   // unknown or malformed option, or the named path does not exist
    kResultNoLibrary = 2,            // no Serato folder; or no database and no "Subcrates"
    kResultCancelled = 3,            // the cancel channel's 'q', SIGINT or SIGTERM
    kResultExportFailed = 4,         // a list entry missing or not a track; collection file not written
    kResultInitFailed = -1           // start-up failed (shows as 255)
};

// Run modes, set by the path options.
enum EImportMode : std::int32_t {
    kModeCrate = 0,     // -p:
    kModeFolder = 1,    // -f:
    kModeDatabase = 2   // -d:, and the default
};

class ImporterApp {
public:
    // The port the program's cancel channel connects to.
    static constexpr std::uint16_t kCancelPort = 29384;

    explicit ImporterApp(ConsoleStreams console = ConsoleStreams());
    // Releases the manager; does not close the socket or delete the working
    // folders (that is shutdown's work).
    ~ImporterApp();
    ImporterApp(const ImporterApp&) = delete;
    ImporterApp& operator=(const ImporterApp&) = delete;

    // Start-up. False when the base library cannot start or a working folder
    // cannot be made; nothing is undone then (the process ends).
    bool init();
    // The command line and one run; the exit code.
    std::int32_t run(int argc, const char* const* argv);
    // Undoes init, last step first where order matters. True.
    bool shutdown();

    // Reads the options into mode, path, overwriteCues and noSubfolders.
    // False when a path option lacks its ':' (no message), names nothing
    // that exists (an error line), or an argument is no option the program
    // knows (an error line and kUsageText). argv[0] is never an option.
    bool parseCommandLine(int argc, const char* const* argv);

    std::int32_t runFolderImport();
    std::int32_t runDatabaseImport();
    std::int32_t runCrateImport(const KRN::FileName& crate);
    // Reads the file's tags and Serato markers into a new track, stores it
    // in the collection and writes the tags back; the track. Null when the
    // track cannot be made, read or written.
    DB::ContentEntryTrackRef importTrack(const KRN::FileName& path);
    // The error line for a result of the Serato readers.
    void reportParseError(const KRN::FileName& path, std::int32_t code);
    // The database run's sub-crate import over path's "Subcrates".
    std::int32_t importSubcrates();

    // Cancel channel (see above). connectCancelChannel starts an
    // asynchronous connect and does not wait for it; a second call while a
    // socket is held does nothing. pollCancel never waits: true once a 'q'
    // was seen or a watched termination signal arrived (then always), else
    // true only when the first byte of what waits now is 'q'; every waiting
    // byte is consumed.
    void connectCancelChannel();
    bool pollCancel();
    // Closes and deletes the socket (first step of shutdown).
    void closeCancelChannel();

    // --- state, in the order the importer keeps it ---
    std::int32_t mode = kModeDatabase;
    KRN::FileName path;               // the path option's; empty when none was given
    bool overwriteCues = false;       // -r
    bool noSubfolders = false;        // -i
    KRN::FileName tempFolder;         // "Temp": analysis side files
    KRN::FileName coverArtFolder;     // "Temp_": cover-art files
    bool abortRequested = false;      // set once the cancel channel delivered 'q' or a signal asked to stop
    KRN::FileTypeGroup* trackGroup = nullptr;   // "Serato Tracks"
    KRN::FileTypeGroup* crateGroup = nullptr;   // "Serato Crates"
    KRN::RegistrationMark registrationMark;     // of the batch that made the two groups
    DB::ContentCollectionMgrRef manager;
    std::unique_ptr<VUI::Socket> cancelSocket;

    // Where the cancel channel connects; tests point it at a listener of
    // their own.
    std::uint16_t cancelPort = kCancelPort;
    // When set, asked at every poll in place of the channel (tests count and
    // steer the polls with it); a true answer sticks like a 'q'.
    std::function<bool()> cancelPollOverride;

private:
    enum class ETrackSource { Database, Crate, Folder };
    enum class ETrackStep { Next, Cancelled };

    // One candidate track of a run, with the differences between the runs.
    ETrackStep processTrack(const KRN::FileName& candidate, ETrackSource source);
    // The track steps over every position of a list; kResultSuccess,
    // kResultCancelled or kResultExportFailed.
    std::int32_t processList(const DB::ContentListRef& list, ETrackSource source);
    void writeModeLine();

    // The error line of a track that could not be processed.
    void reportTrackFailure(const KRN::FileName& trackPath, ETrackSource source, std::ostream& err) const;

    ConsoleStreams console_;
    // While a list runs: where its tracks' tag writes finish.
    TrackPipeline* pipeline_ = nullptr;
    std::unique_ptr<DB::ContentFileTypes> fileTypes_;
    // What the tracks read and write their tags through; installed while
    // the store it asks for cover art exists.
    std::unique_ptr<DB::AudioFileTagAccess> tagAccess_;
    bool started_ = false;
};

// The usage lines shown on standard error after an unknown option.
extern const char kUsageText[];

// Sets out to the folder "ScratchLIVE" in the user's music folder (as a
// directory name) and returns whether it exists; out keeps the name when not.
bool findSeratoDatabaseFolder(KRN::FileName& out);

// A command-line path argument (UTF-8; bytes that are not are kept by the
// file-system layer's lossless escape) in the program's form, made absolute
// against the working folder without resolving links ("." and empty
// components dropped, ".." kept for the kernel to resolve). Empty for an
// empty argument or when the working folder cannot be read.
KRN::WString commandLinePath(const char* argument);

}  // namespace HV::Importer
