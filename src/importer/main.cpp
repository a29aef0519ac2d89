// mirafold: moves a Serato ScratchLive library into a Solvane collection.
//
//   mirafold                 database run on ~/Music/ScratchLIVE (XDG music folder)
//   mirafold -d:FOLDER       database run on another Serato folder
//   mirafold -p:FILE.crate   one crate into FILE.svl beside it
//   mirafold -f:FOLDER [-i]  the audio files of a folder (-i: without subfolders)
//   -r                       replace existing cue points and loops instead of merging
//
// Exit codes: 0 success, 1 command line refused, 2 no Serato library,
// 3 cancelled (the cancel channel, Ctrl-C or SIGTERM), 4 export failed (or
// the run ended by an unexpected error), 255 start-up failed.
#include <charconv>
#include <exception>
#include <iostream>
#include <string>

#include "importer/ImporterApp.h"
#include "platform/Debug.h"
#include "platform/Signals.h"
#include "platform/Sockets.h"
#include "platform/System.h"

namespace {

using HV::Importer::ImporterApp;

// The cancel channel's port is fixed. This variable moves it, so that tests
// can run several programs at once, each with a listener of its own; a
// value that is no port from 1 to 65535 leaves the fixed one.
constexpr char kCancelPortVariable[] = "MIRAFOLD_TEST_CANCEL_PORT";

std::uint16_t cancelPort() {
    const std::string text = HV::PAL::environmentValue(kCancelPortVariable);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return ImporterApp::kCancelPort;
    return static_cast<std::uint16_t>(value);
}

void traceException(const char* where, const char* what) {
    HV::PAL::debugOutput(std::string("mirafold: exception ") + where + ": " + what + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Killed in the middle of a tag write, the program would leave the copy
    // it writes beside the track and its working folders behind. Ctrl-C and
    // SIGTERM end the run at its next poll instead, like the cancel channel.
    if (!HV::PAL::watchTerminationSignals())
        HV::PAL::debugOutput("mirafold: SIGINT and SIGTERM could not be watched; they end the process at once\n");
    // The console lines are progress only: a reader of standard output that
    // goes away must not end the import with them.
    HV::PAL::ignoreBrokenPipeSignal();

    ImporterApp app;
    app.cancelPort = cancelPort();

    std::cout << "************************ Mirafold ************************\ninit ... " << std::flush;
    bool started = false;
    try {
        started = app.init();
    } catch (const std::exception& e) {
        traceException("during start-up", e.what());
    } catch (...) {
        traceException("during start-up", "unknown");
    }
    if (!started) {
        // Nothing is taken down: the process ends here.
        std::cout << "error during init process ... closing application " << std::endl;
        return HV::Importer::kResultInitFailed;
    }
    std::cout << "done" << std::endl;

    std::int32_t result = HV::Importer::kResultExportFailed;
    try {
        result = app.run(argc, argv);
    } catch (const std::exception& e) {
        // A run that throws is reported like a failed export, and the
        // working folders still go.
        traceException("during the run", e.what());
    } catch (...) {
        traceException("during the run", "unknown");
    }

    if (result == HV::Importer::kResultSuccess) {
        std::cout << "program successfully finished ! ... " << std::flush;
    } else if (result == HV::Importer::kResultCancelled) {
        std::cout << "program aborted due to user interruption ! ... " << std::flush;
    } else {
        std::cerr << "program aborted ! error [" << std::to_string(result) << "] occured ! ... " << std::flush;
    }

    try {
        app.shutdown();
    } catch (const std::exception& e) {
        traceException("during shutdown", e.what());
    } catch (...) {
        traceException("during shutdown", "unknown");
    }
    return result;
}
