// Reporting trouble: the fatal assertion, run-time checks, trace output by
// channel, debug prints and the crash filter.
//
// A fatal assertion prints its message to standard error and ends the
// process with exit code 1. A run-time check never stops anything: it writes
// one line to the logger at the error level (dropped while the logger is
// closed) and its caller takes its failure path. Trace lines and debug prints
// go to the debug sink (platform/Debug.h), which discards them unless
// MIRAFOLD_TRACE names a file.
#pragma once

#include <cstdint>
#include <string>

#include "krn/TextConversion.h"
#include "krn/WString.h"

namespace HV::KRN {

// --- fatal assertion -------------------------------------------------------

// Shows "Error <file>:<line>", followed by an empty line and the text when
// one is given, then ends the process with exit code 1. A third report while
// two are still under way aborts at once.
[[noreturn]] void assertionFailed(const char* file, int line, const char* text);

// The caption of the message box: the company name, set by library start-up
// (empty until then). Kept to 255 units.
void setCompanyName(WStringView name);
WString companyName();

enum EMessageBoxButtons : std::int32_t {
    kButtonsOk = 0,
    kButtonsOkCancel = 1,
    kButtonsYesNo = 2,
    kButtonsYesNoCancel = 3,
    kButtonsRetryCancel = 4,
    kButtonsAbortRetryIgnore = 5
};

enum EMessageBoxAnswer : std::int32_t {
    kAnswerOk = 0,
    kAnswerCancel = 1,
    kAnswerYes = 2,
    kAnswerNo = 3,
    kAnswerAbort = 4,
    kAnswerRetry = 5,
    kAnswerIgnore = 6
};

// Nothing here can ask the user: the text goes to standard error as UTF-8
// ("caption: text" when the company name is set), and the answer is the
// default button's: defaultAnswer when it names the second or third button
// of the set, otherwise the first button's. An unknown button set shows
// kButtonsOk.
std::int32_t showMessageBox(const WString& text, std::int32_t buttons, std::int32_t defaultAnswer);

// --- run-time checks -------------------------------------------------------

// Logs "RTCheck failed: <file> (<line>) ! <text>", or
// "RTCheck failed: <file> (<line>) !" when text is null or empty, at
// kLogError.
// Callers that report a fixed source name call this directly.
void rtCheckFailed(const char* file, int line, const char* text = nullptr);

// Reports when the condition is false; returns the condition.
inline bool rtCheck(bool condition, const char* file, int line, const char* text = nullptr) {
    if (!condition) rtCheckFailed(file, line, text);
    return condition;
}

}  // namespace HV::KRN

// RTCheck(condition) or RTCheck(condition, "text"): true when the condition
// holds; otherwise reports it with this source position and gives false, so
// the caller can take its failure path: if (!RTCheck(p != nullptr)) return false;
#define RTCheck(condition, ...) \
    ::HV::KRN::rtCheck(static_cast<bool>(condition), __FILE__, __LINE__, ##__VA_ARGS__)

namespace HV::KRN {

// --- trace -----------------------------------------------------------------

enum ETraceMode : std::int32_t {
    kTraceModeOff = 0,       // only channels that are always on
    kTraceModeListed = 1,    // channels that match the list
    kTraceModeUnlisted = 2   // every plain channel; '-' channels only when listed
};

// A channel with no name or one starting with '+' is always on. Otherwise the
// mode decides (see ETraceMode); a list entry matches a name it is a non-empty
// prefix of, ending at the end of the name or at a '.'. A leading '-' is not
// part of the name matched.
bool isTraceChannelEnabled(const char* channel);

// When the channel is on, sends "<channel>: <text>\n" to the debug sink (the
// channel without its leading '+' or '-'), or "<text>\n" for a channel
// without a name. Wide text goes out as UTF-8, narrow text as it is.
void trace(const char* channel, TextRef text);

// The channel list (empty) and the mode (kTraceModeOff) of the program; tests
// and diagnostics may change them. Any thread.
void addTraceChannel(const std::string& name);
void clearTraceChannels();
void setTraceMode(std::int32_t mode);
std::int32_t traceMode();

// printf-style into a 512-byte buffer (the text is cut to 511 bytes), then
// to the debug sink. Message text belongs in an argument, never the format.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- crash filter ----------------------------------------------------------

// The answer that lets a crash go on to the system's own handling.
constexpr std::int32_t kCrashFilterContinueSearch = 0;

// Stands in front of every thread's run operation. There is no dump service
// here: the report of an armed process is written by the signal handler of
// platform/Debug.h (armCrashReport), so the filter only answers "continue".
inline std::int32_t crashFilter(const void* /*exceptionInfo*/) { return kCrashFilterContinueSearch; }

}  // namespace HV::KRN
