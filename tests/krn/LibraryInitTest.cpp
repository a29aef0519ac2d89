/*
 * Tests the library's start-up and shutdown: a global test environment starts it once for the
 * whole program, and the plain tests check the services it brought up and the journal of steps it
 * recorded. Tests that must stop, restart or break a start run in a death-test child, which calls
 * Exit_KRN to undo the shared start before doing its own work. A child reports through its exit
 * code: CHILD_CHECK collects the text of each failed condition and finishChild turns the list into
 * 0 or 3. The language tests swap the locale source through a test hook and put the default back
 * at the end.
 */
#include "krn/LibraryInit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "krn/Assert.h"
#include "krn/DeviceNotification.h"
#include "krn/FileTypeRegistry.h"
#include "krn/SystemInfo.h"
#include "krn/Thread.h"
#include "krn/VolumeInfo.h"

namespace {

using namespace HV::KRN;

constexpr std::uint32_t kCreator = 0x4d464c44;  // "MFLD"

// The library runs once per process, so the whole test program shares one
// start-up, as main does it.
class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // With no module and no code no language is selected (see the last SetLanguageTest cases),
        // so the start-up runs untranslated.
        setLanguage(nullptr, nullptr);
        ASSERT_TRUE(Init_KRN(kCreator, u"", kKrnVersion, kKrnBuild));
    }
    void TearDown() override { Exit_KRN(); }
};

// gtest owns the environment once it is added; the variable exists only so that the call runs
// during static initialisation, before main.
const auto* const kLibraryEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

const std::vector<std::string> kStartSteps = {
    "system information", "critical-section pool", "atomic mode", "main thread",
    "file types",         "device notification",   "volumes",     "ole"};
// Exit is not the reverse of start: file types go first, ole after the critical-section pool, and
// trace channels have no start step at all.
const std::vector<std::string> kExitSteps = {
    "exit file types",    "exit volumes", "exit device notification", "exit main thread",
    "exit critical-section pool", "exit ole", "exit trace channels"};

// Ends a child process: 0 when every check held, otherwise 3 with the failed
// checks on standard error (shown by the death test's failure message).
[[noreturn]] void finishChild(const std::vector<std::string>& failures) {
    for (const std::string& failure : failures) std::fprintf(stderr, "check failed: %s\n", failure.c_str());
    std::fflush(stderr);
    // _Exit skips static destructors and the environment's TearDown in the child; code 3 keeps a
    // failed check apart from the library's fatal exit code 1.
    std::_Exit(failures.empty() ? 0 : 3);
}

// EXPECT failures in a child never reach the parent, so the condition's text is kept for
// finishChild; do/while makes the macro a single statement.
#define CHILD_CHECK(failures, condition) \
    do {                                  \
        if (!(condition)) (failures).push_back(#condition); \
    } while (0)

// The children of these tests start and stop the library, with its watcher
// thread, afresh: they run as new processes rather than forks.
class LibraryInitDeathTest : public ::testing::Test {
protected:
    // In the threadsafe style the child re-runs the program, so the global SetUp starts the
    // library again inside it; this is why the children stop it first.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(LibraryInitTest, StartUpBringsUpEveryServiceInOrder) {
    EXPECT_TRUE(isKrnInitialised());
    // Exactly the start steps: this process has started once and never stopped.
    EXPECT_EQ(DA::libraryStepJournal(), kStartSteps);
    EXPECT_EQ(libraryCreatorCode(), kCreator);
    EXPECT_EQ(companyName(), u"") << "an empty name gives an empty caption";
    EXPECT_EQ(operatingSystemKind(), kOperatingSystemLinux);
    EXPECT_NE(mainThread(), nullptr);
    EXPECT_TRUE(isDeviceNotificationStarted());
    EXPECT_TRUE(isVolumeInfoStarted());
    ASSERT_TRUE(FileTypeRegistry::isInitialised());
    FileType* wav = FileTypeRegistry::findByExtension(u"wav");
    ASSERT_NE(wav, nullptr);
    // Extension lookup hands back the built-in record itself, not a copy.
    EXPECT_EQ(wav, FileTypeRegistry::builtinType(kFileTypeWav));
    EXPECT_EQ(wav->singular, u"WAV File");
}

TEST_F(LibraryInitDeathTest, VersionMismatchEndsTheProcess) {
    struct Case {
        std::uint32_t version;
        std::uint32_t build;
        const char* message;
    };
    const Case cases[] = {
        {0x02010001, kKrnBuild, "version word mismatch"},
        {0x02000000, kKrnBuild, "version word mismatch"},
        {kKrnVersion, 0x00070002, "build word mismatch \\(low half\\)"},
        {kKrnVersion, 0x00070000, "build word mismatch \\(low half\\)"},
        {kKrnVersion, 0x00080001, "build word mismatch \\(high half\\)"},
        {kKrnVersion, 0x00000001, "build word mismatch \\(high half\\)"},
    };
    // Any difference in the version word is fatal, above or below; for the build word the message
    // names which half differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Stopped first, so that the version test is the one that fires.
        EXPECT_EXIT(
            {
                Exit_KRN();
                Init_KRN(kCreator, u"", c.version, c.build);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), std::string("Error .*Init_KRN:[0-9]+\n+") + c.message);
    }
}

TEST_F(LibraryInitDeathTest, SecondStartEndsTheProcess) {
    // No Exit_KRN here, so this start meets the one the environment made in the child.
    EXPECT_EXIT(
        {
            Init_KRN(kCreator, u"", kKrnVersion, kKrnBuild);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "Error .*Init_KRN:[0-9]+\n+the library is started already");
}

[[noreturn]] void shutdownChild() {
    std::vector<std::string> failures;
    // A listed channel is enabled before the stop so that the "exit trace channels" step shows its
    // effect below.
    setTraceMode(kTraceModeListed);
    addTraceChannel("LibraryInitTest");
    CHILD_CHECK(failures, isTraceChannelEnabled("LibraryInitTest"));

    Exit_KRN();
    std::vector<std::string> expected = kStartSteps;
    expected.insert(expected.end(), kExitSteps.begin(), kExitSteps.end());
    // The journal keeps growing across the stop: start steps followed by exit steps.
    CHILD_CHECK(failures, DA::libraryStepJournal() == expected);
    CHILD_CHECK(failures, !isKrnInitialised());
    CHILD_CHECK(failures, !FileTypeRegistry::isInitialised());
    CHILD_CHECK(failures, FileTypeRegistry::findByExtension(u"wav") == nullptr);
    CHILD_CHECK(failures, mainThread() == nullptr);
    CHILD_CHECK(failures, !isDeviceNotificationStarted());
    CHILD_CHECK(failures, !isVolumeInfoStarted());
    CHILD_CHECK(failures, !isTraceChannelEnabled("LibraryInitTest"));

    // Without a start, Exit_KRN leaves alone what others set up.
    CHILD_CHECK(failures, FileTypeRegistry::init());
    CHILD_CHECK(failures, createMainThread());
    Exit_KRN();
    CHILD_CHECK(failures, FileTypeRegistry::isInitialised());
    CHILD_CHECK(failures, mainThread() != nullptr);
    // The second Exit_KRN adds nothing to the journal.
    CHILD_CHECK(failures, DA::libraryStepJournal() == expected);
    finishChild(failures);
}

TEST_F(LibraryInitDeathTest, ShutdownTakesDownInOrderAndASecondOneDoesNothing) {
    EXPECT_EXIT(shutdownChild(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void restartChild() {
    std::vector<std::string> failures;
    Exit_KRN();
    // A null company name makes the start take the library's own maker name; the different creator
    // code is accepted.
    CHILD_CHECK(failures, Init_KRN(0x3f3f3f3f, nullptr, kKrnVersion, kKrnBuild));
    CHILD_CHECK(failures, isKrnInitialised());
    CHILD_CHECK(failures, companyName() == u"Halvern Soundlab");
    // A new start begins a fresh journal, dropping the previous start's and exit's steps.
    CHILD_CHECK(failures, DA::libraryStepJournal() == kStartSteps);
    // "WAV" finds the "wav" type, so extension lookup ignores case.
    CHILD_CHECK(failures, FileTypeRegistry::findByExtension(u"WAV") ==
                              FileTypeRegistry::builtinType(kFileTypeWav));
    Exit_KRN();

    // 300 units with a pair across the 255-unit limit: the high half is
    // dropped rather than left alone.
    WString longName(254, u'a');
    // Worked example: 254 'a' units, a surrogate pair at units 255 and 256, then 44 'b': the
    // 255-unit cut falls inside the pair, leaving 254 'a' units.
    longName += u"\U0001F3B5";
    longName.append(44, u'b');
    CHILD_CHECK(failures, Init_KRN(kCreator, longName.c_str(), kKrnVersion, kKrnBuild));
    CHILD_CHECK(failures, companyName() == WString(254, u'a'));
    Exit_KRN();
    finishChild(failures);
}

TEST_F(LibraryInitDeathTest, RestartTakesTheMakersNameWhenNoneIsGiven) {
    EXPECT_EXIT(restartChild(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void failedStartChild() {
    std::vector<std::string> failures;
    Exit_KRN();
    // A main-thread record made by someone else makes the start fail.
    CHILD_CHECK(failures, createMainThread());
    MainThread* theirs = mainThread();
    CHILD_CHECK(failures, !Init_KRN(kCreator, u"", kKrnVersion, kKrnBuild));
    CHILD_CHECK(failures, !isKrnInitialised());
    const std::vector<std::string> expected = {
        "system information", "critical-section pool", "atomic mode", "main thread",
        "exit critical-section pool", "exit trace channels"};
    // The start fails at the main-thread step and undoes only the two earlier steps that have an
    // exit step, in that order.
    CHILD_CHECK(failures, DA::libraryStepJournal() == expected);
    // The other party's record survives the failed start.
    CHILD_CHECK(failures, mainThread() == theirs);
    CHILD_CHECK(failures, !FileTypeRegistry::isInitialised());
    CHILD_CHECK(failures, !isDeviceNotificationStarted());

    // Once the record is gone the library starts again.
    destroyMainThread();
    CHILD_CHECK(failures, Init_KRN(kCreator, u"", kKrnVersion, kKrnBuild));
    CHILD_CHECK(failures, isDeviceNotificationStarted());
    Exit_KRN();
    finishChild(failures);
}

TEST_F(LibraryInitDeathTest, FailedStartUndoesOnlyItsOwnSteps) {
    EXPECT_EXIT(failedStartChild(), ::testing::ExitedWithCode(0), "");
}

TEST(SetLanguageTest, ChoosesTheLanguageFromTheCodeOrTheUsersLocale) {
    static const int moduleObject = 0;
    // The address of a static gives a distinct non-null module pointer.
    const void* module = &moduleObject;
    struct Case {
        const void* module;
        const char* code;
        const char* locale;
        const char* expected;  // "" means no language
    };
    // A non-empty code wins over the locale and is cut to 15 characters; otherwise the locale's
    // language maps to a code, with ENG for any unknown one. A null module with no code selects
    // nothing.
    const Case cases[] = {
        {module, nullptr, "de_DE.UTF-8", "DEU"},
        {module, "", "de_AT", "DEU"},
        {module, nullptr, "es_ES.UTF-8", "SPA"},
        {module, nullptr, "fr_CA", "FRA"},
        {module, nullptr, "it_IT@euro", "ITA"},
        {module, nullptr, "ja_JP.UTF-8", "JPN"},
        {module, nullptr, "en_GB.UTF-8", "ENG"},
        {module, nullptr, "pt_BR.UTF-8", "ENG"},
        {module, nullptr, "C", "ENG"},
        {module, nullptr, "", "ENG"},
        {module, "ITA", "de_DE.UTF-8", "ITA"},
        {nullptr, "FRA", "de_DE.UTF-8", "FRA"},
        {module, "ABCDEFGHIJKLMNOPQRST", "de_DE", "ABCDEFGHIJKLMNO"},
        {nullptr, nullptr, "de_DE.UTF-8", ""},
        {nullptr, "", "de_DE.UTF-8", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code != nullptr ? c.code : "(none)") + " / " + c.locale);
        const std::string locale = c.locale;
        // The lambda holds its own copy of the locale string, so it outlives this loop iteration.
        DA::setLocaleSourceForTest([locale] { return locale; });
        setLanguage(c.module, c.code);
        EXPECT_EQ(selectedLanguageModule(), c.module);
        EXPECT_EQ(selectedLanguageCode(), c.expected);
        EXPECT_EQ(isLanguageSelected(), c.expected[0] != '\0');
    }
    // An empty function puts the default locale source back.
    DA::setLocaleSourceForTest({});
    setLanguage(nullptr, nullptr);
    EXPECT_FALSE(isLanguageSelected());
}

TEST(SetLanguageTest, LanguageIdCountsItsLow10BitsOnly) {
    // Only the low 10 bits count: 0x0407, 0x0c07 and 0x0807 all reduce to 0x007 and give DEU;
    // 0x0413 reduces to 0x013, which has no entry, so ENG.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x0407, "DEU"}, {0x0c07, "DEU"}, {0x0c0a, "SPA"}, {0x040c, "FRA"}, {0x0410, "ITA"},
        {0x0411, "JPN"}, {0x0409, "ENG"}, {0x0413, "ENG"}, {0, "ENG"},      {0x0407 + 0x400, "DEU"},
    };
    for (const auto& [id, name] : cases) {
        EXPECT_STREQ(languageNameFromLanguageId(id), name) << std::hex << id;
    }
}

}  // namespace
