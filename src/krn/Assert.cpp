/*
 * Keeps the process-wide state behind failure reporting: a nesting counter for fatal assertions, a
 * fixed caption buffer under its own mutex, and the trace channel set and mode under another
 * mutex. A fatal assertion formats its message, passes it through showMessageBox (which only
 * writes standard error and picks the default button's answer), then flushes and leaves with
 * _Exit(1). Run-time checks build their line with boost::format and hand it to the logger. Trace
 * calls consult the mode and list under the trace lock before anything goes to the debug sink.
 */
#include "krn/Assert.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <boost/format.hpp>

#include "krn/Logger.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace HV::KRN {

namespace {

// Starts at 1: the first two reports may be under way at once, a third
// means reporting itself is failing.
std::atomic<std::int32_t> g_assertionNesting{1};

// Capacity handed to copyWide, so a longer name is cut to 255 units.
constexpr std::size_t kCompanyNameUnits = 256;   // with the terminating NUL
std::mutex g_companyNameLock;
WChar g_companyName[kCompanyNameUnits] = {};

std::mutex g_traceLock;
std::set<std::string> g_traceChannels;
std::int32_t g_traceMode = kTraceModeOff;

// Answer codes of the first, second and third button of each set.
struct ButtonSet {
    std::int32_t answers[3];
    int count;
};
constexpr ButtonSet kButtonSets[] = {
    {{kAnswerOk, 0, 0}, 1},
    {{kAnswerOk, kAnswerCancel, 0}, 2},
    {{kAnswerYes, kAnswerNo, 0}, 2},
    {{kAnswerYes, kAnswerNo, kAnswerCancel}, 3},
    {{kAnswerRetry, kAnswerCancel, 0}, 2},
    {{kAnswerAbort, kAnswerRetry, kAnswerIgnore}, 3},
};

// Caller must hold g_traceLock. An entry "io" matches "io" and "io.net" but not "ionic", because
// the character after the prefix must be the end of the name or a '.'.
bool matchesList(const std::string& name) {
    for (const std::string& entry : g_traceChannels) {
        if (entry.empty() || entry.size() > name.size()) continue;
        if (name.compare(0, entry.size(), entry) != 0) continue;
        if (name.size() == entry.size() || name[entry.size()] == '.') return true;
    }
    return false;
}

}  // namespace

// --- fatal assertion -------------------------------------------------------

void setCompanyName(WStringView name) {
    // The view is copied first so copyWide gets a NUL-terminated source, and the allocation
    // happens outside the lock.
    const WString copy(name);
    std::lock_guard<std::mutex> guard(g_companyNameLock);
    copyWide(g_companyName, copy.c_str(), kCompanyNameUnits);
}

WString companyName() {
    std::lock_guard<std::mutex> guard(g_companyNameLock);
    return WString(g_companyName);
}

std::int32_t showMessageBox(const WString& text, std::int32_t buttons, std::int32_t defaultAnswer) {
    // An out-of-range set falls back to set 0. With buttons 4 (Retry, Cancel), a default of
    // kAnswerCancel gives Cancel, while kAnswerIgnore is not in the set and gives Retry.
    const ButtonSet& set = kButtonSets[buttons >= 0 && buttons <= kButtonsAbortRetryIgnore ? buttons : 0];
    std::int32_t answer = set.answers[0];
    // Starts at 1 because the first button is already the fallback answer.
    for (int i = 1; i < set.count; ++i) {
        if (set.answers[i] == defaultAnswer) answer = defaultAnswer;
    }

    std::string line;
    const WString caption = companyName();
    if (!caption.empty()) line = PAL::utf16ToUtf8(caption) + ": ";
    line += PAL::utf16ToUtf8(text);
    line += '\n';
    PAL::writeStandardError(line);
    return answer;
}

void assertionFailed(const char* file, int line, const char* text) {
    // fetch_sub returns the value before the decrement. The first report sees 1 and the second
    // sees 0, so both go on; the third sees -1, restores the count and aborts. The count is never
    // raised again, since each report ends in _Exit.
    if (g_assertionNesting.fetch_sub(1) < 0) {
        g_assertionNesting.fetch_add(1);
        std::abort();
    }
    // snprintf cuts an overlong message at 1023 bytes instead of overrunning.
    char buffer[1024];
    if (text != nullptr && text[0] != '\0')
        std::snprintf(buffer, sizeof buffer, "Error %s:%d\n\n%s", file != nullptr ? file : "", line, text);
    else
        std::snprintf(buffer, sizeof buffer, "Error %s:%d", file != nullptr ? file : "", line);
    // The narrow text is UTF-8 here (source paths, messages), so it is
    // decoded rather than widened byte by byte: a non-ASCII path then reads
    // right on the terminal.
    showMessageBox(fromUTF8(buffer), kButtonsOk, kAnswerOk);
    // Flush what the C streams hold, then leave without running exit
    // handlers or static destructors: another thread may still be inside them.
    std::fflush(nullptr);
    std::_Exit(1);
}

// --- run-time checks -------------------------------------------------------

void rtCheckFailed(const char* file, int line, const char* text) {
    // The file name is also passed to boost::format, so a null file is replaced with an empty
    // string first.
    const char* path = file != nullptr ? file : "";
    std::string report;
    // boost::format may throw (allocation or format errors). The catch returns without logging
    // rather than passing the exception on.
    try {
        if (text != nullptr && text[0] != '\0')
            report = (boost::format("RTCheck failed: %1% (%2%) ! %3%") % path % line % text).str();
        else
            report = (boost::format("RTCheck failed: %1% (%2%) !") % path % line).str();
    } catch (...) {
        // A check must never throw into its caller's failure path.
        return;
    }
    Logger::log(kLogError, PAL::utf8ToUtf16(report));
}

// --- trace -----------------------------------------------------------------

bool isTraceChannelEnabled(const char* channel) {
    // These channels pass even in kTraceModeOff, before the lock is taken.
    if (channel == nullptr || channel[0] == '\0' || channel[0] == '+') return true;
    const bool minus = channel[0] == '-';
    const std::string name(minus ? channel + 1 : channel);
    std::lock_guard<std::mutex> guard(g_traceLock);
    switch (g_traceMode) {
    case kTraceModeListed: return matchesList(name);
    // A plain channel is on regardless of the list; a '-' channel must match an entry.
    case kTraceModeUnlisted: return !minus || matchesList(name);
    default: return false;
    }
}

void trace(const char* channel, TextRef text) {
    if (!isTraceChannelEnabled(channel)) return;
    std::string line;
    if (channel != nullptr && channel[0] != '\0') {
        // The '+' or '-' marker is stripped, so both print under the bare name.
        line = (channel[0] == '+' || channel[0] == '-') ? channel + 1 : channel;
        line += ": ";
    }
    if (text.isWide()) line += PAL::utf16ToUtf8(WStringView(text.wideData(), text.length()));
    else line.append(text.narrowData(), text.length());
    line += '\n';
    PAL::debugOutput(line);
}

void addTraceChannel(const std::string& name) {
    std::lock_guard<std::mutex> guard(g_traceLock);
    g_traceChannels.insert(name);
}

void clearTraceChannels() {
    std::lock_guard<std::mutex> guard(g_traceLock);
    g_traceChannels.clear();
}

void setTraceMode(std::int32_t mode) {
    std::lock_guard<std::mutex> guard(g_traceLock);
    g_traceMode = mode;
}

std::int32_t traceMode() {
    std::lock_guard<std::mutex> guard(g_traceLock);
    return g_traceMode;
}

void debugPrintf(const char* format, ...) {
    if (format == nullptr) return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative result is an encoding error and nothing is written.
    if (length < 0) return;
    // vsnprintf returns the full length it wanted. For 600 bytes of output only 511 are in the
    // buffer, so kept becomes 511.
    const std::size_t kept = static_cast<std::size_t>(length) < sizeof buffer ? static_cast<std::size_t>(length)
                                                                                : sizeof buffer - 1;
    PAL::debugOutput(std::string_view(buffer, kept));
}

}  // namespace HV::KRN
