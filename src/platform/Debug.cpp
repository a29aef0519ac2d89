/*
 * Sends trace text either to a capture function or to the end of the file named by the trace
 * variable, with both paths serialised under one lock, and formats local time with the reentrant C
 * library calls. The crash report is a one-word state machine. Arming copies the file name into a
 * fixed buffer and installs one handler for five signals, keeping the earlier actions for
 * disarming. The handler claims the word once, writes one line using only async-signal-safe calls,
 * and re-raises the signal with its default action.
 */
#include "platform/Debug.h"

#include "platform/PlatformInternal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace HV::PAL {

namespace {

constexpr const char* kTraceVariable = "MIRAFOLD_TRACE";
// Private: trace lines may name the user's files.
constexpr mode_t kTraceFileMode = 0600;

std::mutex g_sinkLock;
DebugCapture g_capture = nullptr;
void* g_captureContext = nullptr;

bool appendToFile(const char* path, const void* data, std::size_t count) {
    // The file is opened for each call; O_APPEND places every write at the current end.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kTraceFileMode);
    if (fd < 0) return false;
    const bool ok = detail::writeAll(fd, data, count);
    // Fails when either the write or the close failed.
    return ::close(fd) == 0 && ok;
}

// --- crash report -----------------------------------------------------------

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];

// The crash report's state. Only the first crash writes: the handler moves
// the word from armed to writing once, and later crashes find it taken.
enum ECrashState : int {
    kCrashDisarmed = 0,
    kCrashArmed = 1,
    kCrashWriting = 2   // a report is being (or was) written
};
// Moves only forward from armed to writing; after that nothing returns it to disarmed.
std::atomic<int> g_crashState{kCrashDisarmed};
static_assert(std::atomic<int>::is_always_lock_free, "the crash handler needs a lock-free word");
struct sigaction g_previousActions[kCrashSignalCount];
char g_crashPath[4096];

// Everything below runs inside a signal handler: no allocation, no stdio, no
// locks; only async-signal-safe calls.
struct Line {
    // Holds no terminator: length counts the bytes, and add stops one byte short of the end, so at
    // most 255 bytes are written.
    char text[256];
    std::size_t length = 0;

    void add(const char* s) {
        while (*s != '\0' && length + 1 < sizeof text) text[length++] = *s++;
    }
    // Digits are gathered lowest first and emitted in reverse, and minDigits pads with zeros, so
    // addNumber(7, 2) gives "07". The negation goes through unsigned so the most negative value
    // does not overflow.
    void addNumber(long long value, int minDigits = 1) {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                        : static_cast<unsigned long long>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 20);
        while (n < minDigits && n < 20) digits[n++] = '0';
        if (negative) add("-");
        while (n > 0 && length + 1 < sizeof text) text[length++] = digits[--n];
    }
};

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// UTC date from seconds since 1970 (days-to-civil), since the local-time
// functions are not safe in a handler.
void addUtcTime(Line& line, long long seconds) {
    // The division is floored by hand: -1 second gives days -1 and rest 86399. Example: 86400
    // seconds gives days 1 and rest 0, and the steps below yield 1970-01-02 00:00:00.
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The day count is shifted so that years start in March and is split into 400-year eras of
    // 146097 days. The leap day therefore falls last, and January and February count toward the
    // next year.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    line.addNumber(year, 4);
    line.add("-");
    line.addNumber(month, 2);
    line.add("-");
    line.addNumber(day, 2);
    line.add(" ");
    line.addNumber(rest / 3600, 2);
    line.add(":");
    line.addNumber(rest / 60 % 60, 2);
    line.add(":");
    line.addNumber(rest % 60, 2);
    line.add(" UTC");
}

void writeCrashReport(int signal) {
    Line line;
    line.add("crash: signal ");
    line.addNumber(signal);
    line.add(" (");
    line.add(signalName(signal));
    line.add("), thread \"");
    char name[17] = {};
    // The kernel's thread name fits 16 bytes with its terminator; the extra byte stays zero, so
    // the name is always terminated, and a failed call gives an empty name.
    if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0) name[0] = '\0';
    name[16] = '\0';
    line.add(name);
    line.add("\", time ");
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0) addUtcTime(line, static_cast<long long>(now.tv_sec));
    else line.add("unknown");
    line.add("\n");
    appendToFile(g_crashPath, line.text, line.length);
}

void crashHandler(int signal, siginfo_t*, void*) {
    const int savedErrno = errno;
    int expected = kCrashArmed;
    // Only the call that moves the word from armed to writing writes; a later crash on any thread
    // finds it taken and goes straight to the default action.
    if (g_crashState.compare_exchange_strong(expected, kCrashWriting)) writeCrashReport(signal);
    // The system's own handling follows: the default action, delivered when
    // this handler returns (the signal is blocked while it runs; a fault
    // raised by an instruction recurs when it is executed again).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

}  // namespace

void debugOutput(std::string_view text) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    // A capture gets every text, even an empty one; the file path gets only non-empty text.
    if (g_capture != nullptr) {
        g_capture(text, g_captureContext);
        return;
    }
    if (text.empty()) return;
    const char* path = std::getenv(kTraceVariable);
    if (path == nullptr || path[0] == '\0') return;
    // One write per text on an O_APPEND descriptor: lines from several
    // threads (or processes) do not interleave.
    appendToFile(path, text.data(), text.size());
}

void setDebugCapture(DebugCapture capture, void* context) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_capture = capture;
    // The context is dropped together with the capture, so none outlives it.
    g_captureContext = capture != nullptr ? context : nullptr;
}

void writeStandardError(std::string_view text) {
    detail::writeAll(STDERR_FILENO, text.data(), text.size());
}

bool localTimeNow(LocalTime& out) {
    // Cleared first so that a failure leaves every field zero.
    out = LocalTime();
    const time_t now = ::time(nullptr);
    struct tm parts {};
    if (now == static_cast<time_t>(-1) || ::localtime_r(&now, &parts) == nullptr) return false;
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return true;
}

std::string fixedTimeTextNow() {
    const time_t now = ::time(nullptr);
    struct tm parts {};
    if (now == static_cast<time_t>(-1) || ::localtime_r(&now, &parts) == nullptr) return std::string();
    // asctime_r needs 26 bytes for four-digit years; it refuses longer ones.
    char buffer[64] = {};
    if (::asctime_r(&parts, buffer) == nullptr) return std::string();
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool armCrashReport() {
    // When armed this returns true without reinstalling; once a report has started the word stays
    // at writing, so arming is refused.
    if (g_crashState.load() != kCrashDisarmed) return g_crashState.load() == kCrashArmed;
    const char* path = std::getenv(kTraceVariable);
    // The name must fit the buffer with its terminator, so it can be at most 4095 bytes.
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof g_crashPath) return false;
    std::memcpy(g_crashPath, path, std::strlen(path) + 1);

    struct sigaction action {};
    action.sa_sigaction = crashHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kCrashSignalCount; ++i) {
        // On a failure, the handlers installed so far are put back, newest first.
        if (::sigaction(kCrashSignals[i], &action, &g_previousActions[i]) != 0) {
            while (i-- > 0) ::sigaction(kCrashSignals[i], &g_previousActions[i], nullptr);
            return false;
        }
    }
    // The word is armed only after every handler is in place; a crash before that finds it
    // disarmed, so the handler skips the report but still takes the default action.
    g_crashState.store(kCrashArmed);
    return true;
}

void disarmCrashReport() {
    int expected = kCrashArmed;
    // Only an armed word is disarmed; once a report has started, the handlers stay installed.
    if (!g_crashState.compare_exchange_strong(expected, kCrashDisarmed)) return;
    for (std::size_t i = 0; i < kCrashSignalCount; ++i)
        ::sigaction(kCrashSignals[i], &g_previousActions[i], nullptr);
}

bool isCrashReportArmed() { return g_crashState.load() == kCrashArmed; }

}  // namespace HV::PAL
