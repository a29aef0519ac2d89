/*
 * Starts and stops the base library in fixed steps and stores the language choice that the
 * localisation tables use. Init_KRN checks the caller's version words, then runs each step in
 * turn. For each step it sets a LibraryState flag when the step is up and adds the step's name to
 * a journal. At the first step that fails it calls Exit_KRN, which takes down only the flagged
 * steps and clears their flags. The state and the language choice are function-local statics; only
 * the language choice is guarded, by its own mutex.
 */
#include "krn/LibraryInit.h"

#include <cstring>
#include <mutex>

#include "krn/Assert.h"
#include "krn/AtomicStack.h"
#include "krn/DeviceNotification.h"
#include "krn/FileTypeRegistry.h"
#include "krn/SystemInfo.h"
#include "krn/Sync.h"
#include "krn/Thread.h"
#include "krn/VolumeInfo.h"
#include "platform/System.h"

namespace HV::KRN {

const char* const kInitKrnSourceName = "krn\\src\\Common/Init_KRN";

namespace {

constexpr std::uint32_t kUnsetCreatorCode = 0x3f3f3f3f;  // "????"
constexpr const WChar* kDefaultCompanyName = u"Halvern Soundlab";
// Sixteen bytes hold at most 15 characters plus the terminator that setLanguage's memset leaves in
// place.
constexpr std::size_t kLanguageCodeBytes = 16;

// What Init_KRN set up, so that Exit_KRN (also on Init_KRN's failure path)
// takes down exactly that and leaves alone what somebody else started.
struct LibraryState {
    // Set only after every step has succeeded, so a failed Init_KRN leaves it false and the
    // start-twice assertion does not block another call.
    bool initialised = false;
    bool pool = false;
    bool mainThread = false;
    bool fileTypes = false;
    bool deviceNotification = false;
    bool volumes = false;
    bool ole = false;
    std::uint32_t creatorCode = kUnsetCreatorCode;
    // Cleared by each Init_KRN and appended to by both calls, so after a failed start it lists the
    // start steps followed by the exit steps.
    std::vector<std::string> journal;
};

LibraryState& state() {
    static LibraryState s;
    return s;
}

struct LanguageChoice {
    std::mutex lock;
    const void* module = nullptr;
    // Empty (no choice yet), a code of at most 15 characters, or the
    // no-language marker {1, 0}.
    char code[kLanguageCodeBytes] = {};
    std::function<std::string()> localeSource;
};

LanguageChoice& language() {
    static LanguageChoice l;
    return l;
}

void note(const char* step) { state().journal.emplace_back(step); }

// Any mismatch goes to assertionFailed. The build word is compared in halves so the report says
// which half differs; for example, 0x00070002 against 0x00070001 fails only the low half.
void checkWords(const char* source, std::uint32_t version, std::uint32_t build,
                std::uint32_t expectedVersion, std::uint32_t expectedBuild) {
    if (version != expectedVersion) assertionFailed(source, __LINE__, "version word mismatch");
    if ((build & 0xffffu) != (expectedBuild & 0xffffu))
        assertionFailed(source, __LINE__, "build word mismatch (low half)");
    if ((build >> 16) != (expectedBuild >> 16))
        assertionFailed(source, __LINE__, "build word mismatch (high half)");
}

}  // namespace

std::uint32_t krnLibraryVersion() { return kKrnVersion; }
std::uint32_t krnLibraryBuild() { return kKrnBuild; }

const char* languageNameFromLanguageId(std::uint32_t languageId) {
    // Only the low 10 bits choose the language, so 0x0407 and 0x0807 both give 7 and "DEU"; any
    // unlisted value gives "ENG".
    switch (languageId & 0x3ffu) {
        case 7: return "DEU";
        case 10: return "SPA";
        case 12: return "FRA";
        case 16: return "ITA";
        case 17: return "JPN";
        default: return "ENG";
    }
}

void setLanguage(const void* module, const char* code) {
    LanguageChoice& l = language();
    std::lock_guard<std::mutex> guard(l.lock);
    l.module = module;
    // Zeroing the whole buffer first means strncpy, limited to 15 bytes, always leaves a
    // terminator; a 20-character code keeps its first 15.
    std::memset(l.code, 0, sizeof l.code);
    if (code != nullptr && code[0] != '\0') {
        std::strncpy(l.code, code, kLanguageCodeBytes - 1);
    } else if (module != nullptr) {
        // The name comes from languageNameFromLanguageId, so a module without a code always ends
        // with one of its six three-letter names.
        const std::string locale = l.localeSource ? l.localeSource() : PAL::userLocaleName();
        std::strncpy(l.code, languageNameFromLanguageId(languageIdFromLocaleName(locale)),
                     kLanguageCodeBytes - 1);
    } else {
        // The marker {1, 0} tells "no language" apart from "no choice yet" in the buffer, though
        // selectedLanguageCode returns empty for both.
        l.code[0] = 1;
    }
}

const void* selectedLanguageModule() {
    LanguageChoice& l = language();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.module;
}

std::string selectedLanguageCode() {
    LanguageChoice& l = language();
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.code[0] == 1 && l.code[1] == '\0') return std::string();
    return std::string(l.code);
}

bool isLanguageSelected() { return !selectedLanguageCode().empty(); }

bool Init_KRN(std::uint32_t creatorCode, const WChar* companyName, std::uint32_t version,
              std::uint32_t build) {
    LibraryState& s = state();
    if (s.initialised) assertionFailed(kInitKrnSourceName, __LINE__, "the library is started already");
    checkWords(kInitKrnSourceName, version, build, kKrnVersion, kKrnBuild);

    s.creatorCode = creatorCode;
    // Cut to 255 units without leaving half a surrogate pair (setCompanyName).
    setCompanyName(companyName != nullptr ? WStringView(companyName) : WStringView(kDefaultCompanyName));
    s.journal.clear();

    // Nothing reads the system information's result; a kernel release that
    // cannot be read leaves zeros.
    readSystemInformation();
    note("system information");

    // If the pool fails, no flag is set yet, so Exit_KRN finds nothing to undo and returns at
    // once.
    s.pool = initCriticalSectionPool();
    note("critical-section pool");
    if (!s.pool) {
        Exit_KRN();
        return false;
    }
    setAtomicModeLockFree();
    note("atomic mode");

    // From here a failure makes Exit_KRN release the pool, the only step flagged so far.
    s.mainThread = createMainThread();
    note("main thread");
    if (!s.mainThread) {
        Exit_KRN();
        return false;
    }

    // init returns true on every path and does nothing when the registry is already initialised,
    // so this step has no failure branch.
    FileTypeRegistry::init();
    s.fileTypes = true;
    note("file types");

    s.deviceNotification = startDeviceNotification();
    note("device notification");
    // A failure here undoes the file types, the main thread and the pool.
    if (!s.deviceNotification) {
        Exit_KRN();
        return false;
    }

    startVolumeInfo();
    s.volumes = true;
    note("volumes");

    // No OLE here: only the flag that says it was "started" remains.
    s.ole = true;
    note("ole");

    s.initialised = true;
    return true;
}

void Exit_KRN() {
    LibraryState& s = state();
    // A second Exit_KRN, or one after a pool failure, finds no flag and returns without touching
    // the trace channels.
    const bool anything = s.initialised || s.pool || s.mainThread || s.fileTypes ||
                          s.deviceNotification || s.volumes || s.ole;
    if (!anything) return;

    // File types go first, and the pool after the main thread; ole only has its flag cleared.
    if (s.fileTypes) {
        FileTypeRegistry::shutdown();
        s.fileTypes = false;
        note("exit file types");
    }
    if (s.volumes) {
        stopVolumeInfo();
        s.volumes = false;
        note("exit volumes");
    }
    if (s.deviceNotification) {
        stopDeviceNotification();
        s.deviceNotification = false;
        note("exit device notification");
    }
    if (s.mainThread) {
        destroyMainThread();
        s.mainThread = false;
        note("exit main thread");
    }
    if (s.pool) {
        // Sections that still live (statics of other parts) keep their chunks;
        // the pool frees nothing then, which is harmless at the end.
        releaseCriticalSectionPool();
        s.pool = false;
        note("exit critical-section pool");
    }
    if (s.ole) {
        s.ole = false;
        note("exit ole");
    }
    // Runs on every exit that had something to undo, including the failure paths of Init_KRN.
    clearTraceChannels();
    note("exit trace channels");
    s.initialised = false;
}

bool isKrnInitialised() { return state().initialised; }

std::uint32_t libraryCreatorCode() { return state().creatorCode; }

namespace DA {

// Swapped under the language lock, so a setLanguage running at the same time sees either the old
// source or the new one.
void setLocaleSourceForTest(std::function<std::string()> source) {
    LanguageChoice& l = language();
    std::lock_guard<std::mutex> guard(l.lock);
    l.localeSource = std::move(source);
}

// Returns a copy, so later starts and exits do not change a journal already taken.
std::vector<std::string> libraryStepJournal() { return state().journal; }

}  // namespace DA

}  // namespace HV::KRN
