// Diagnostic output of the process: the debug sink that trace lines, debug
// prints and log lines go to, the standard-error line of a fatal assertion,
// the local-time clock of log lines, and a crash report.
//
// The debug sink discards everything unless the environment variable
// MIRAFOLD_TRACE names a file; then each piece of text is appended to that
// file. It never writes to standard output or standard error: those carry
// the program's own lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace HV::PAL {

// Appends the UTF-8 text to the trace file named by MIRAFOLD_TRACE (read on
// every call), or drops it. Never fails visibly. Any thread.
void debugOutput(std::string_view text);

// Test hook: while a capture is set, every debugOutput text is handed to it
// (instead of the trace file). nullptr removes it. The function runs under
// the sink's lock, so it must not call debugOutput itself.
using DebugCapture = void (*)(std::string_view text, void* context);
void setDebugCapture(DebugCapture capture, void* context);

// Writes the UTF-8 text to standard error, unbuffered; partial writes and
// interruptions are retried. For the user-visible error of a fatal assertion.
void writeStandardError(std::string_view text);

// The local time now (time zone from the environment, as the C library sees it).
struct LocalTime {
    std::int32_t year = 0;     // four digits
    std::int32_t month = 0;    // 1-12
    std::int32_t day = 0;      // 1-31
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
};
// False (fields zero) when the clock or the time zone cannot be read.
bool localTimeNow(LocalTime& out);
// The C library's fixed form of the local time now ("Wed Jun 30 21:49:08 1993"),
// without the final line feed; empty when the time cannot be read.
std::string fixedTimeTextNow();

// The crash report. When armed, a crash signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) makes a handler append one line to the trace file (the
// signal, the thread's name, the time), once per process; the signal then
// takes its default action, so the process still ends the way it would have.
// The trace file's name is taken when arming, so the handler reads no
// environment. Nothing in the program arms it.
// False when MIRAFOLD_TRACE is not set (there is nowhere to write) or the
// handlers cannot be installed.
bool armCrashReport();
// Puts back the handlers that were there before arming.
void disarmCrashReport();
bool isCrashReportArmed();

}  // namespace HV::PAL
