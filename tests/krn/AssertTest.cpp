/*
 * Tests the kernel's diagnostics helpers: fatal assertionFailed reports (checked in death tests),
 * the stored company name used as their caption, the answer showMessageBox gives for each button
 * set, RTCheck and rtCheckFailed records in the log, the trace channel filter and its output
 * lines, and debugPrintf's length limit. Tests that change process-wide state restore it: the
 * company name in the test body, and the trace mode, channel list and open log in fixture
 * TearDown, because later tests in the same process read them. Output is observed through
 * SinkCapture, gtest's stderr and stdout capture, or files in scratch folders.
 */
#include "krn/Assert.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "common/Capture.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/Logger.h"
#include "platform/Text.h"

namespace HV::KRN {
namespace {

using capture::DeathTestStyle;
using capture::SinkCapture;

// --- fatal assertion -------------------------------------------------------

// Each death test runs the test afresh in the child, so nothing this
// process did before (threads, the logger) leaks into it.
class AssertionDeath : public testing::Test {
protected:
    // A fixture member, so every test in this suite gets this style unless it sets its own, as the
    // flush test does.
    DeathTestStyle style_{"threadsafe"};
};

TEST_F(AssertionDeath, PrintsFileLineAndTextThenExitsWithOne) {
    // The regex pins all of stderr: "Error", file and line, a blank line, then the text, and the
    // exit code must be 1.
    EXPECT_EXIT(assertionFailed("f.cpp", 12, "t"), testing::ExitedWithCode(1), "^Error f.cpp:12\n\nt\n$");
}

TEST_F(AssertionDeath, WithoutTextPrintsFileAndLineOnly) {
    // Null and empty text both leave out the blank line and the text.
    EXPECT_EXIT(assertionFailed("f.cpp", 12, nullptr), testing::ExitedWithCode(1), "^Error f.cpp:12\n$");
    EXPECT_EXIT(assertionFailed("f.cpp", 12, ""), testing::ExitedWithCode(1), "^Error f.cpp:12\n$");
}

TEST_F(AssertionDeath, CompanyNameIsTheCaption) {
    // The caption is set inside the child only, so this process's company name is not changed.
    EXPECT_EXIT(
        {
            setCompanyName(u"Mirafold Makers");
            assertionFailed("lib.cpp", 7, "version mismatch");
        },
        testing::ExitedWithCode(1), "^Mirafold Makers: Error lib.cpp:7\n\nversion mismatch\n$");
}

TEST_F(AssertionDeath, TextIsNeverAFormat) {
    // Printed as a format, %s, %n and %d would read missing arguments; the expected output shows
    // them literally.
    EXPECT_EXIT(assertionFailed("f.cpp", 3, "100%s %n %d done"), testing::ExitedWithCode(1),
                "^Error f.cpp:3\n\n100%s %n %d done\n$");
}

TEST_F(AssertionDeath, NonAsciiTextReadsRightOnTheTerminal) {
    // The non-ASCII bytes in file name and text must come out unchanged.
    EXPECT_EXIT(assertionFailed("f\xC3\xBC.cpp", 5, "D\xC3\xA9j\xC3\xA0"), testing::ExitedWithCode(1),
                "^Error f\xC3\xBC.cpp:5\n\nD\xC3\xA9j\xC3\xA0\n$");
}

TEST_F(AssertionDeath, LongTextIsCutToTheBuffer) {
    const std::string text(3000, 'x');
    // "Error f.cpp:1\n\n" is 15 bytes; the buffer keeps 1023 in all.
    const std::string expected = "^Error f.cpp:1\n\nx{1008}\n$";
    EXPECT_EXIT(assertionFailed("f.cpp", 1, text.c_str()), testing::ExitedWithCode(1), expected);
}

TEST_F(AssertionDeath, BufferedFileOutputIsFlushedBeforeTheExit) {
    // Forked without re-running the test, so the child writes into this
    // test's scratch folder.
    DeathTestStyle fast("fast");
    // Made in this process; with the "fast" style the child inherits the same path.
    scratch::Folder folder;
    const std::string path = folder.native("buffered.txt");
    EXPECT_EXIT(
        {
            std::FILE* file = std::fopen(path.c_str(), "w");
            if (file == nullptr) std::_Exit(3);
            std::fputs("kept", file);   // still in the stdio buffer
            assertionFailed("f.cpp", 1, nullptr);
        },
        testing::ExitedWithCode(1), "Error f.cpp:1");
    // Read here after the child exited, so "kept" can only be in the file if assertionFailed
    // flushed stdio before exiting.
    EXPECT_EQ(scratch::readBytes(path), "kept");
}

// Two reports stuck on a full standard-error pipe are still under way when a
// third one comes: that one aborts instead of printing.
TEST_F(AssertionDeath, ThirdConcurrentReportAborts) {
    // In the child, the pipe is filled in 4096-byte blocks until a nonblocking write fails, then
    // made blocking and put on standard error, so both thread reports block in their writes. After
    // 300 ms, the main thread's report is the third. The empty regex leaves stderr unchecked, and
    // a SIGALRM death fails the SIGABRT check.
    EXPECT_EXIT(
        {
            ::alarm(10);   // a hang fails the test instead of blocking the run
            int fds[2];
            if (::pipe2(fds, O_NONBLOCK) != 0) std::_Exit(3);
            const char block[4096] = {};
            while (::write(fds[1], block, sizeof block) > 0) {
            }
            ::fcntl(fds[1], F_SETFL, 0);   // now full and blocking
            ::dup2(fds[1], STDERR_FILENO);
            std::thread([] { assertionFailed("a.cpp", 1, nullptr); }).detach();
            std::thread([] { assertionFailed("b.cpp", 2, nullptr); }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            assertionFailed("c.cpp", 3, nullptr);
        },
        testing::KilledBySignal(SIGABRT), "");
}

TEST(CompanyName, IsKeptTo255Units) {
    const WString before = companyName();
    // 300 units are cut to 255.
    setCompanyName(WString(300, u'a'));
    EXPECT_EQ(companyName(), WString(255, u'a'));
    // A pair cut in half at the end is dropped whole.
    WString name(254, u'b');
    // The added character takes two units, at positions 255 and 256, so a cut at 255 would leave
    // its first half alone.
    name += u"\U0001F600";
    setCompanyName(name);
    EXPECT_EQ(companyName(), WString(254, u'b'));
    // Restores the caption for later tests.
    setCompanyName(before);
}

TEST(MessageBox, AnswersWithTheDefaultButton) {
    struct Case {
        std::int32_t buttons;
        std::int32_t defaultAnswer;
        std::int32_t expected;
    };
    // A default answer that is one of the set's buttons is returned, otherwise the set's first
    // button; unknown sets such as 6 or -1 answer OK.
    const Case cases[] = {
        {kButtonsOk, kAnswerOk, kAnswerOk},
        {kButtonsOk, kAnswerCancel, kAnswerOk},
        {kButtonsOkCancel, kAnswerCancel, kAnswerCancel},
        {kButtonsOkCancel, kAnswerNo, kAnswerOk},
        {kButtonsYesNo, kAnswerOk, kAnswerYes},
        {kButtonsYesNo, kAnswerNo, kAnswerNo},
        {kButtonsYesNoCancel, kAnswerCancel, kAnswerCancel},
        {kButtonsYesNoCancel, kAnswerNo, kAnswerNo},
        {kButtonsRetryCancel, kAnswerOk, kAnswerRetry},
        {kButtonsRetryCancel, kAnswerCancel, kAnswerCancel},
        {kButtonsAbortRetryIgnore, kAnswerOk, kAnswerAbort},
        {kButtonsAbortRetryIgnore, kAnswerIgnore, kAnswerIgnore},
        {kButtonsAbortRetryIgnore, kAnswerRetry, kAnswerRetry},
        {6, kAnswerCancel, kAnswerOk},
        {-1, kAnswerYes, kAnswerOk},
    };
    const WString caption = companyName();
    // An empty caption keeps the captured stderr down to the question line.
    setCompanyName(u"");
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const std::int32_t answer = showMessageBox(u"Question?", c.buttons, c.defaultAnswer);
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.expected) << "buttons " << c.buttons << " default " << c.defaultAnswer;
        // Only the question text reaches stderr, with no button list.
        EXPECT_EQ(shown, "Question?\n");
    }
    setCompanyName(caption);
}

// --- run-time checks -------------------------------------------------------

// An open log in a scratch folder, closed again at the end.
class OpenLog : public testing::Test {
protected:
    void SetUp() override {
        // A failed open in SetUp skips the test body.
        ASSERT_TRUE(Logger::openForTest(FileName(PAL::fromNative(folder_.native("rt.log")))));
    }
    void TearDown() override { Logger::close(); }

    static WString lastRecord() {
        const std::vector<LogRecord> records = Logger::history();
        // An empty string when nothing was logged, so the comparison fails instead of reading a
        // missing record.
        return records.empty() ? WString() : records.back().text;
    }

    scratch::Folder folder_;
};

TEST_F(OpenLog, RTCheckReportsAreByteExact) {
    int line = 0;
    bool result = true;
    // __LINE__ + 1 is the line of the RTCheck call below, which the report must name.
    line = __LINE__ + 1;
    // RTCheck yields the condition's value, false here, after logging.
    result = RTCheck(1 + 1 == 3);
    EXPECT_FALSE(result);
    EXPECT_EQ(lastRecord(), PAL::utf8ToUtf16("ERROR: RTCheck failed: " + std::string(__FILE__) + " (" +
                                             std::to_string(line) + ") !"));

    line = __LINE__ + 1;
    result = RTCheck(false, "the entry is gone");
    EXPECT_FALSE(result);
    EXPECT_EQ(lastRecord(), PAL::utf8ToUtf16("ERROR: RTCheck failed: " + std::string(__FILE__) + " (" +
                                             std::to_string(line) + ") ! the entry is gone"));

    rtCheckFailed("P", 149, "T");
    EXPECT_EQ(lastRecord(), u"ERROR: RTCheck failed: P (149) ! T");
    // Backslashes and mixed separators in the file argument are kept as given.
    rtCheckFailed("..\\Base\\Database\\ContentCollection", 300);
    EXPECT_EQ(lastRecord(), u"ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollection (300) !");
    rtCheckFailed("base\\Utils/RefCount", 149, "RefCount: Creating a new pointer for an already deleted object");
    EXPECT_EQ(lastRecord(),
              u"ERROR: RTCheck failed: base\\Utils/RefCount (149) ! RefCount: Creating a new pointer for an "
              u"already deleted object");
    // An empty text counts as none.
    rtCheckFailed("P", 1, "");
    EXPECT_EQ(lastRecord(), u"ERROR: RTCheck failed: P (1) !");
}

TEST_F(OpenLog, RTCheckPassesFormatCharactersAndUtf8Through) {
    // A negative line and format characters pass through verbatim, and the UTF-8 text arrives
    // converted to UTF-16 in the record.
    rtCheckFailed("a%1%b.cpp", -5, "50% %s %2% \xC3\xA9");
    EXPECT_EQ(lastRecord(), u"ERROR: RTCheck failed: a%1%b.cpp (-5) ! 50% %s %2% \u00E9");
}

TEST_F(OpenLog, PassingCheckLogsNothing) {
    const std::size_t before = Logger::history().size();
    int evaluated = 0;
    EXPECT_TRUE(RTCheck(++evaluated == 1, "never shown"));
    EXPECT_TRUE(RTCheck(evaluated == 1));
    // So RTCheck must not evaluate its condition a second time, for example when building the
    // report.
    EXPECT_EQ(evaluated, 1);   // the condition is evaluated once
    EXPECT_EQ(Logger::history().size(), before);
}

TEST(RTCheckClosedLog, ReportIsDroppedAndTheCallerGoesOn) {
    // Runs outside OpenLog, so it needs no log open at this point; the ASSERT stops the test
    // otherwise.
    ASSERT_FALSE(Logger::isOpen());
    SinkCapture capture;
    const std::vector<LogRecord> before = Logger::history();
    EXPECT_FALSE(RTCheck(false, "dropped"));
    EXPECT_EQ(Logger::history().size(), before.size());
    // A dropped report reaches no sink either.
    EXPECT_TRUE(capture.texts.empty());
}

// --- trace -----------------------------------------------------------------

class TraceState : public testing::Test {
protected:
    void TearDown() override {
        // Both are global; resetting leaves the next test in mode 0 with an empty list.
        clearTraceChannels();
        setTraceMode(kTraceModeOff);
    }
};

TEST_F(TraceState, ChannelFilterTable) {
    struct Case {
        const char* name;
        bool mode0;
        bool mode1;
        bool mode2;
    };
    // The list holds "VUI".
    const Case cases[] = {
        {"", true, true, true},
        {"+x", true, true, true},
        {"VUI.Socket", false, true, true},
        {"VUIX", false, false, true},
        {"-VUI", false, true, true},
        {"-VUIX", false, false, false},
        {"-VUI.Socket.run", false, true, true},
        {"VU", false, false, true},
        {"Other", false, false, true},
    };
    // Read from the table: an empty or '+' name is on in every mode. Mode 0 allows only those.
    // Mode 1 also allows names equal to a listed entry or starting with it plus '.', with or
    // without '-', so "VUIX" and "VU" stay off. Mode 2 allows every unmarked name but a '-' name
    // only if listed. Mode 3 allows only empty and '+' names.
    addTraceChannel("VUI");
    for (const Case& c : cases) {
        setTraceMode(kTraceModeOff);
        EXPECT_EQ(isTraceChannelEnabled(c.name), c.mode0) << "mode 0, " << c.name;
        setTraceMode(kTraceModeListed);
        EXPECT_EQ(isTraceChannelEnabled(c.name), c.mode1) << "mode 1, " << c.name;
        setTraceMode(kTraceModeUnlisted);
        EXPECT_EQ(isTraceChannelEnabled(c.name), c.mode2) << "mode 2, " << c.name;
        setTraceMode(3);
        const bool always = c.name[0] == '\0' || c.name[0] == '+';
        EXPECT_EQ(isTraceChannelEnabled(c.name), always) << "mode 3, " << c.name;
    }
    // A null channel counts as enabled.
    EXPECT_TRUE(isTraceChannelEnabled(nullptr));

    // An empty entry matches nothing; clearing the list disables the listed ones.
    clearTraceChannels();
    addTraceChannel("");
    setTraceMode(kTraceModeListed);
    EXPECT_FALSE(isTraceChannelEnabled("VUI.Socket"));
    EXPECT_FALSE(isTraceChannelEnabled("x"));
}

TEST_F(TraceState, LinesCarryTheChannelWithoutItsMark) {
    SinkCapture capture;
    const std::string narrow = "rescan of 3 volumes";
    // The '+' mark is stripped from the printed channel, and a ": " separates it from the text.
    trace("+KRN.VolumeInfo._rescan", TextRef(narrow));
    trace("VUI::Socket.run", TextRef(narrow));   // off in mode 0
    const WString wide = u"caf\u00E9 \U0001F3B5";
    trace("+VUI::Socket", TextRef(wide));
    // An empty or null channel prints the text with no prefix.
    trace("", TextRef(narrow));
    // The text has an explicit length of 6 and is written as is, not used as a format.
    trace(nullptr, TextRef("50% %s", 6));
    setTraceMode(kTraceModeUnlisted);
    addTraceChannel("VUI");
    trace("-VUI.x", TextRef(narrow));
    // Not listed, so in mode 2 this line is dropped.
    trace("-Other", TextRef(narrow));   // '-' channels need the list in mode 2

    const std::vector<std::string> expected = {
        "KRN.VolumeInfo._rescan: rescan of 3 volumes\n",
        "VUI::Socket: caf\xC3\xA9 \xF0\x9F\x8E\xB5\n",
        "rescan of 3 volumes\n",
        "50% %s\n",
        "VUI.x: rescan of 3 volumes\n",
    };
    EXPECT_EQ(capture.texts, expected);
}

TEST_F(TraceState, TraceGoesToTheFileOnlyWhenNamed) {
    scratch::Folder folder;
    const std::string path = folder.native("trace.txt");
    {
        // With the variable removed, neither trace nor debugPrintf writes to stdout, stderr or any
        // file.
        scratch::EnvOverride off("MIRAFOLD_TRACE", nullptr);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        trace("+KRN.VolumeInfo._rescan", TextRef(std::string("gone")));
        debugPrintf("%s", "gone too");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // No file is created while no path is named.
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        scratch::EnvOverride on("MIRAFOLD_TRACE", path.c_str());
        trace("+KRN.VolumeInfo._rescan", TextRef(std::string("one")));
        debugPrintf("two %d\n", 2);
    }
    // Trace ends each line with a newline, while debugPrintf writes its formatted text as is, so
    // "two 2\n" comes from the format.
    EXPECT_EQ(scratch::readBytes(path), "KRN.VolumeInfo._rescan: one\ntwo 2\n");
}

TEST(DebugPrintf, CutsTo511Bytes) {
    SinkCapture capture;
    const std::string text(600, 'y');
    // 600 bytes come out as the first 511.
    debugPrintf("%s", text.c_str());
    debugPrintf("%d-%s", 42, "x");
    debugPrintf("%s", "100% sure");
    const std::string exact(511, 'z');
    // Exactly 511 bytes are kept whole.
    debugPrintf("%s", exact.c_str());
    ASSERT_EQ(capture.texts.size(), 4u);
    EXPECT_EQ(capture.texts[0], std::string(511, 'y'));
    EXPECT_EQ(capture.texts[1], "42-x");
    EXPECT_EQ(capture.texts[2], "100% sure");
    EXPECT_EQ(capture.texts[3], exact);
}

}  // namespace
}  // namespace HV::KRN
