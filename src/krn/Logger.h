// The process-wide logger. It keeps the last 128 records, tells registered
// listeners, and writes each record as a time-stamped line to the debug sink
// (UTF-8) and to the log file (UTF-16LE, CR LF, flushed per line).
//
// The program never opens a log: the logger is closed from start to end, so
// Logger::log and Logger::close return at once. Tests open one through
// openForTest.
#pragma once

#include <cstdint>
#include <vector>

#include "krn/CallbackSink.h"
#include "krn/FileName.h"
#include "krn/WString.h"

namespace HV::KRN {

// Levels and their prefixes. Only kLogError, kLogWarning and kLogInfo are
// recorded; trace and debug lines reach nothing but a test tap.
enum ELogLevel : std::int32_t {
    kLogError = 0,    // "ERROR: "
    kLogWarning = 1,  // "WARNING: "
    kLogInfo = 2,     // no prefix
    kLogTrace = 3,    // "TRC: "
    kLogDebug = 4     // "DBG: "
};

struct LogRecord {
    WString text;            // prefix and message, without the time stamp
    std::int32_t level = 0;
};

// A listener of the logger's sink: told every record, under the log lock.
class LogListener {
public:
    virtual ~LogListener();
    virtual void logged(const LogRecord& record) = 0;
};

class Logger {
public:
    static constexpr std::size_t kHistorySize = 128;

    Logger() = delete;

    // Does nothing unless the logger is open and level <= kLogInfo. Never fails
    // visibly: a failed file write shows only in the file storage's state.
    static void log(std::int32_t level, const WString& message);
    // When open: logs an empty line and "<<< LOG CLOSE, <time>", closes the
    // file and the lock. Call it when no other thread logs any more.
    static void close();

    static WString formatTimestamp(int year, int month, int day, int hour, int minute, int second);
    static WString formatCloseLine(const WString& timeText);
    // The prefix of a level; empty for kLogInfo and unknown levels.
    static WString levelPrefix(std::int32_t level);

    static bool isOpen();
    // A copy of the records, oldest first.
    static std::vector<LogRecord> history();
    // The listeners (the sink has no lock of its own: it runs under the log
    // lock). Requests queued here take effect at the next record.
    static CallbackSink<LogListener>& listeners();

    // Test hook: starts a log with an empty history, appending to the named
    // file (created when missing). The lock and the file are made before the
    // logger counts as open. False, and the logger stays closed, when either
    // fails or a log is open already.
    static bool openForTest(const FileName& file);
    // Test hook: false when a write or flush of the log file failed since it
    // was opened (or no log is open).
    static bool fileGood();
    // Test hook: while set, every call of log is handed to the tap first, at
    // any level and whether or not a log is open, so that tests see the
    // lines of the levels that are never recorded. Null removes it. Set and
    // removed while no other thread logs.
    using CallTap = void (*)(std::int32_t level, const WString& message, void* context);
    static void setCallTapForTest(CallTap tap, void* context);
};

}  // namespace HV::KRN
