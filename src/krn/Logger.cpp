#include "krn/Logger.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include <boost/format.hpp>

#include "krn/Stream.h"
#include "krn/Sync.h"
#include "krn/TextConversion.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace HV::KRN {

LogListener::~LogListener() = default;

namespace {

// Read without the lock by every call, so a closed logger costs one load. A
// plain global, constant-initialised: checks from static destructors at exit
// still find it closed.
std::atomic<bool> g_open{false};

// The test tap; the context is stored before the tap is published.
std::atomic<void (*)(std::int32_t, const WString&, void*)> g_tap{nullptr};
std::atomic<void*> g_tapContext{nullptr};

struct LoggerState {
    CriticalSection lock;             // created only while a log is open
    FileStream file;                  // little-endian
    std::mutex historyLock;           // the history may be read while closed
    std::deque<LogRecord> history;
    CallbackSink<LogListener> listeners{false};
};

LoggerState& state() {
    static LoggerState instance;
    return instance;
}

// Writes the units of the line, then CR LF, little-endian, and flushes. A
// failure leaves the storage in the error state, where later writes are refused.
void writeFileLine(FileStream& file, const WString& line) {
    std::string bytes;
    bytes.reserve((line.size() + 2) * 2);
    auto put = [&bytes](char16_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    };
    for (char16_t unit : line) put(unit);
    put(u'\r');
    put(u'\n');

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    constexpr std::size_t kChunk = 1u << 30;
    while (left > 0) {
        const auto count = static_cast<std::uint32_t>(left < kChunk ? left : kChunk);
        if (file.write(data, count) != count) return;   // the storage took the error state
        data += count;
        left -= count;
    }
    FileStorage& storage = file.fileStorage();
    if (!storage.flush()) storage.markError();
}

}  // namespace

WString Logger::levelPrefix(std::int32_t level) {
    switch (level) {
    case kLogError: return u"ERROR: ";
    case kLogWarning: return u"WARNING: ";
    case kLogTrace: return u"TRC: ";
    case kLogDebug: return u"DBG: ";
    default: return WString();
    }
}

WString Logger::formatTimestamp(int year, int month, int day, int hour, int minute, int second) {
    char buffer[96];
    const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d - ", year, month, day,
                                     hour, minute, second);
    if (length < 0) return WString();
    return widenBytes(TextRef(buffer, static_cast<std::size_t>(length) < sizeof buffer
                                          ? static_cast<std::size_t>(length)
                                          : sizeof buffer - 1));
}

WString Logger::formatCloseLine(const WString& timeText) {
    const std::string text = (boost::format("<<< LOG CLOSE, %1%") % PAL::utf16ToUtf8(timeText)).str();
    return PAL::utf8ToUtf16(text);
}

void Logger::log(std::int32_t level, const WString& message) {
    if (const CallTap tap = g_tap.load(std::memory_order_acquire)) {
        tap(level, message, g_tapContext.load(std::memory_order_relaxed));
    }
    if (level > kLogInfo || !g_open.load(std::memory_order_acquire)) return;
    LoggerState& s = state();
    try {
        CriticalSectionLock guard(s.lock);
        if (!g_open.load(std::memory_order_relaxed)) return;   // closed meanwhile

        LogRecord record{levelPrefix(level) + message, level};
        {
            std::lock_guard<std::mutex> history(s.historyLock);
            s.history.push_back(record);
            while (s.history.size() > kHistorySize) s.history.pop_front();
        }
        s.listeners.notify([&record](LogListener& listener) { listener.logged(record); });

        PAL::LocalTime now;
        PAL::localTimeNow(now);
        const WString line =
            formatTimestamp(now.year, now.month, now.day, now.hour, now.minute, now.second) + record.text;
        // The text goes out as data, never as a format: '%' arrives unchanged.
        PAL::debugOutput(PAL::utf16ToUtf8(line) + "\n");
        if (!line.empty()) writeFileLine(s.file, line);
    } catch (...) {
        // Logging never reports failures, least of all into a failure path.
    }
}

void Logger::close() {
    if (!g_open.load(std::memory_order_acquire)) return;
    LoggerState& s = state();
    {
        CriticalSectionLock guard(s.lock);
        if (!g_open.load(std::memory_order_relaxed)) return;
        try {
            log(kLogInfo, WString());
            log(kLogInfo, formatCloseLine(widenBytes(PAL::fixedTimeTextNow())));
        } catch (...) {
            // The log is closed all the same.
        }
        g_open.store(false, std::memory_order_release);
        s.file.fileStorage().close();
    }
    s.lock.destroy();
    s.listeners.destroyLock();
}

void Logger::setCallTapForTest(CallTap tap, void* context) {
    g_tap.store(nullptr, std::memory_order_release);
    g_tapContext.store(tap != nullptr ? context : nullptr, std::memory_order_relaxed);
    g_tap.store(tap, std::memory_order_release);
}

bool Logger::isOpen() { return g_open.load(std::memory_order_acquire); }

std::vector<LogRecord> Logger::history() {
    LoggerState& s = state();
    std::lock_guard<std::mutex> guard(s.historyLock);
    return std::vector<LogRecord>(s.history.begin(), s.history.end());
}

CallbackSink<LogListener>& Logger::listeners() { return state().listeners; }

bool Logger::openForTest(const FileName& file) {
    if (g_open.load(std::memory_order_acquire)) return false;
    LoggerState& s = state();
    if (!s.lock.create()) return false;

    FileStorage& storage = s.file.fileStorage();
    // Any name will do for a log, registered type or not: make the file
    // first, then open it for writing at its end.
    bool ok = PAL::createNewFile(file.path()) != PAL::CreateResult::Failed &&
              storage.open(file, kStorageModeReadWrite);
    if (ok) {
        storage.seek(0, kSeekFromEnd);
        ok = storage.state() == kStorageStateGood || storage.state() == kStorageStateEnd;
    }
    if (!ok) {
        storage.close();
        s.lock.destroy();
        return false;
    }
    s.file.setByteOrder(kByteOrderLittleEndian);
    {
        std::lock_guard<std::mutex> guard(s.historyLock);
        s.history.clear();
    }
    g_open.store(true, std::memory_order_release);
    return true;
}

bool Logger::fileGood() {
    if (!g_open.load(std::memory_order_acquire)) return false;
    LoggerState& s = state();
    CriticalSectionLock guard(s.lock);
    if (!g_open.load(std::memory_order_relaxed)) return false;
    const EStorageState st = s.file.fileStorage().state();
    return st == kStorageStateGood || st == kStorageStateEnd;
}

}  // namespace HV::KRN
