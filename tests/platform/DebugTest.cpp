/*
 * Checks the platform debug helpers on Linux. debugOutput writes to a trace file named by an
 * environment variable, or to a SinkCapture while one exists, and otherwise discards.
 * writeStandardError passes bytes through unchanged, and the local time helpers follow TZ. The
 * crash report installs and removes signal handlers that append one line to the trace file.
 * EnvOverride and Folder scope each change, so every test sees only its own variable and files.
 */
#include "platform/Debug.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "common/Capture.h"
#include "common/Scratch.h"

namespace HV::PAL {
namespace {

using scratch::EnvOverride;
using scratch::Folder;
using capture::DeathTestStyle;
using capture::fitsShape;
using capture::SinkCapture;

TEST(DebugSink, DiscardsEverythingWithoutTraceFile) {
    Folder folder;
    // The variable is unset; standard output and error stay empty, so discarded text is not
    // diverted to a console.
    EnvOverride trace("MIRAFOLD_TRACE", nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    debugOutput("a line that nobody sees\n");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");

    // An empty value names no file either.
    EnvOverride empty("MIRAFOLD_TRACE", "");
    testing::internal::CaptureStderr();
    debugOutput("still nothing\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DebugSink, AppendsToTheNamedFileOnly) {
    Folder folder;
    const std::string path = folder.native("trace.txt");
    scratch::writeBytes(path, "earlier\n");
    EnvOverride trace("MIRAFOLD_TRACE", path.c_str());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    debugOutput("first\n");
    // The length is given explicitly so the embedded NUL is kept, showing that the bytes go
    // through by size rather than up to the first NUL.
    debugOutput(std::string("with\0nul\n", 9));
    debugOutput("");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    // Existing content stays first: 8 bytes of earlier text, 6 of first and 9 of the NUL line make
    // 23, and the empty write adds nothing.
    EXPECT_EQ(scratch::readBytes(path), std::string("earlier\nfirst\nwith\0nul\n", 23));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(DebugSink, NewTraceFileIsPrivate) {
    Folder folder;
    const std::string path = folder.native("new-trace.txt");
    EnvOverride trace("MIRAFOLD_TRACE", path.c_str());
    debugOutput("x\n");
    EXPECT_EQ(scratch::readBytes(path), "x\n");
    // A file the sink creates has no group or other permission bits.
    EXPECT_EQ(scratch::modeOf(path) & 077, 0u);
}

TEST(DebugSink, UnwritableTraceFileIsIgnored) {
    Folder folder;
    // The parent folder does not exist, so opening fails; the text is dropped silently rather than
    // reported on standard error.
    const std::string path = folder.native("missing-folder/trace.txt");
    EnvOverride trace("MIRAFOLD_TRACE", path.c_str());
    testing::internal::CaptureStderr();
    debugOutput("lost\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DebugSink, CaptureTakesTheTextInsteadOfTheFile) {
    Folder folder;
    const std::string path = folder.native("trace.txt");
    EnvOverride trace("MIRAFOLD_TRACE", path.c_str());
    {
        // While a capture is alive the text goes only to it; once the capture is destroyed, the
        // file receives output again.
        SinkCapture capture;
        debugOutput("captured\n");
        ASSERT_EQ(capture.texts.size(), 1u);
        EXPECT_EQ(capture.texts[0], "captured\n");
    }
    EXPECT_EQ(scratch::readBytes(path), "");
    debugOutput("after\n");
    EXPECT_EQ(scratch::readBytes(path), "after\n");
}

TEST(StandardError, WritesTheTextAsItIs) {
    testing::internal::CaptureStderr();
    // The %s stays literal, so the text is not used as a format, and the UTF-8 bytes pass
    // unchanged.
    writeStandardError("Fehler: Datei \xC3\xA4.mp3 %s\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fehler: Datei \xC3\xA4.mp3 %s\n");
}

// Sets TZ for the scope and makes the C library read it again.
class TimeZone {
public:
    // tzset must follow the environment change because the C library keeps the zone it last read.
    explicit TimeZone(const char* zone) : env_("TZ", zone) { ::tzset(); }

private:
    EnvOverride env_;
};

TEST(LocalTime, FollowsTheTimeZone) {
    LocalTime utc;
    LocalTime east;
    time_t before = 0;
    {
        TimeZone zone("UTC0");
        before = ::time(nullptr);
        ASSERT_TRUE(localTimeNow(utc));
    }
    {
        // Five hours ahead of UTC (POSIX signs are inverted).
        TimeZone zone("XYZ-5");
        ASSERT_TRUE(localTimeNow(east));
    }
    ::tzset();

    // The expected date comes from the time taken just before the UTC reading, converted with
    // gmtime_r.
    struct tm expected {};
    ASSERT_NE(::gmtime_r(&before, &expected), nullptr);
    EXPECT_EQ(utc.year, expected.tm_year + 1900);
    EXPECT_EQ(utc.month, expected.tm_mon + 1);
    EXPECT_GE(utc.day, 1);
    EXPECT_LE(utc.day, 31);

    // Both readings come from the same moment, give or take a few seconds.
    const int utcMinutes = utc.hour * 60 + utc.minute;
    const int eastMinutes = east.hour * 60 + east.minute;
    // The difference is taken modulo a day so it survives crossing midnight: UTC 23:58 and east
    // 04:58 give 298 - 1438 = -1140, then (-1140 % 1440 + 1440) % 1440 = 300.
    const int difference = ((eastMinutes - utcMinutes) % 1440 + 1440) % 1440;
    // One minute either way allows the clock to roll over between the two readings.
    EXPECT_GE(difference, 299);
    EXPECT_LE(difference, 301);
}

TEST(LocalTime, FixedTextHasTheCLibraryFormWithoutLineFeed) {
    const std::string text = fixedTimeTextNow();
    // The expected layout is the C library's asctime form, without its trailing line feed.
    EXPECT_TRUE(fitsShape(text, "@@@ @@@ ~# ##:##:## ####")) << text;
}

TEST(CrashReport, CannotArmWithoutTraceFile) {
    EnvOverride trace("MIRAFOLD_TRACE", nullptr);
    EXPECT_FALSE(armCrashReport());
    EXPECT_FALSE(isCrashReportArmed());
}

TEST(CrashReport, ArmedHandlerWritesOneLineAndTheSignalStillKills) {
    // Forked without re-running the test, so the child writes into this
    // test's scratch folder.
    DeathTestStyle style("fast");
    Folder folder;
    const std::string path = folder.native("crash.txt");
    EnvOverride trace("MIRAFOLD_TRACE", path.c_str());
    EXPECT_EXIT(
        {
            ::prctl(PR_SET_NAME, "crashing-one", 0, 0, 0);
            if (!armCrashReport()) std::_Exit(3);
            ::raise(SIGSEGV);
            std::_Exit(4);   // never reached: the default action ends the process
        },
        testing::KilledBySignal(SIGSEGV), "");
    // The child named its thread with prctl; the report quotes that name along with the signal
    // number and name and a UTC time.
    const std::string report = scratch::readBytes(path);
    EXPECT_TRUE(fitsShape(report, "crash: signal 11 (SIGSEGV), thread \"crashing-one\", time ####-##-## ##:##:## UTC\n"))
        << report;
}

TEST(CrashReport, DisarmPutsBackThePreviousHandlers) {
    Folder folder;
    const std::string path = folder.native("crash.txt");
    EnvOverride trace("MIRAFOLD_TRACE", path.c_str());
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &before), 0);
    ASSERT_TRUE(armCrashReport());
    EXPECT_TRUE(isCrashReportArmed());
    struct sigaction armed {};
    ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &armed), 0);
    // Arming must replace the SIGSEGV handler with a different function.
    EXPECT_NE(reinterpret_cast<void*>(armed.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
    disarmCrashReport();
    EXPECT_FALSE(isCrashReportArmed());
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &after), 0);
    // After disarming, the handler is exactly the one seen before arming, and no crash line was
    // written.
    EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
    EXPECT_EQ(scratch::readBytes(path), "");
}

}  // namespace
}  // namespace HV::PAL
