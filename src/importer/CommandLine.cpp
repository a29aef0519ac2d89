// The importer's command line.
#include "importer/ImporterApp.h"

#include "krn/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace HV::Importer {

using KRN::FileName;
using KRN::WString;

namespace {

const char16_t kSeratoFolderName[] = u"ScratchLIVE";

// Appends the components of a path in the program's form to out, dropping
// empty and "." components.
void appendComponents(const WString& path, WString& out) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == WString::npos) end = path.size();
        const WString component = path.substr(start, end - start);
        if (!component.empty() && component != u".") {
            out += u'\\';
            out += component;
        }
        start = end + 1;
    }
}

// An option starts with '-' or '\\' and has a letter the program knows; the
// path options take the rest of the argument (their ':' is checked by the
// parser), the flags stand alone.
bool isKnownOption(const char* argument) {
    if (argument[0] != '-' && argument[0] != '\\') return false;
    switch (argument[1]) {
    case 'd':
    case 'f':
    case 'p':
        return true;
    case 'i':
    case 'r':
        return argument[2] == '\0';
    default:
        return false;
    }
}

}  // namespace

const char kUsageText[] =
    "usage: mirafold                 database run on ScratchLIVE in the music folder\n"
    "       mirafold -d:FOLDER       database run on another Serato folder\n"
    "       mirafold -p:FILE.crate   one crate into FILE.svl beside it\n"
    "       mirafold -f:FOLDER [-i]  the audio files of a folder (-i: without subfolders)\n"
    "       -r                       replace existing cue points and loops instead of merging\n"
    "       an option may start with '\\' instead of '-'\n";

WString commandLinePath(const char* argument) {
    if (argument == nullptr || argument[0] == '\0') return WString();
    const WString given = PAL::fromNative(argument);
    WString absolute;
    if (given[0] != u'\\') {
        WString cwd;
        if (!PAL::currentFolder(cwd)) return WString();
        appendComponents(cwd, absolute);
    }
    appendComponents(given, absolute);
    // A trailing separator says "folder": keep it for the caller to see.
    if (absolute.empty() || given.back() == u'\\') absolute += u'\\';
    return absolute;
}

bool findSeratoDatabaseFolder(FileName& out) {
    FileName music;
    if (!KRN::getMusicFolder(music)) return false;
    out.clear();
    out.setDirectory(music.getDirectory(true) + kSeratoFolderName, true);
    return KRN::directoryExists(out);
}

bool ImporterApp::parseCommandLine(int argc, const char* const* argv) {
    std::ostream& err = *console_.err;
    // argv[0] is the program's own name, whatever it looks like.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        // A mistyped option must never fall through to the default run,
        // which rewrites every track of the library.
        if (!isKnownOption(argument)) {
            err << "error: unknown option [" << consoleText(PAL::fromNative(argument)) << "]\n"
                << kUsageText << std::flush;
            return false;
        }
        const char option = argument[1];
        switch (option) {
        case 'd':
        case 'f':
        case 'p': {
            const std::int32_t previous = mode;
            mode = option == 'd' ? kModeDatabase : option == 'f' ? kModeFolder : kModeCrate;
            if (argument[2] != ':') {
                mode = previous;
                return false;
            }
            const char* text = argument + 3;
            // An empty path is refused: it must never come to mean the root
            // of the file system.
            const WString given = commandLinePath(text);
            FileName named;
            if (option == 'p') {
                if (!given.empty()) named.setPath(given);
                if (given.empty() || named.kind() != KRN::kFileKindFile || !KRN::fileExists(named)) {
                    err << "error: file [" << consoleText(given.empty() ? PAL::fromNative(text) : named.path())
                        << "] does not exist" << std::endl;
                    return false;
                }
            } else {
                if (!given.empty()) named.setDirectory(given, true);
                if (given.empty() || named.kind() != KRN::kFileKindDirectory || !KRN::directoryExists(named)) {
                    err << "error: directory ["
                        << consoleText(given.empty() ? PAL::fromNative(text) : named.path())
                        << "] does not exist" << std::endl;
                    return false;
                }
            }
            path = named;
            break;
        }
        case 'i':
            noSubfolders = true;
            break;
        case 'r':
            overwriteCues = true;
            break;
        }
    }
    return true;
}

std::int32_t ImporterApp::run(int argc, const char* const* argv) {
    if (!parseCommandLine(argc, argv)) return kResultCommandLineRefused;
    switch (mode) {
    case kModeCrate:
        return runCrateImport(path);
    case kModeFolder:
        return runFolderImport();
    default:
        return runDatabaseImport();
    }
}

}  // namespace HV::Importer
