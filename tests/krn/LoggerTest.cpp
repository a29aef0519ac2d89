/*
 * Exercises the global logger through its public calls and the file it writes. The OpenLogger
 * fixture opens a fresh log file in a scratch folder before each test and closes it afterward,
 * because there is one shared logger and a second open is refused while it is open. Tests log
 * records, read the file back as UTF-16LE, split it at CR LF, strip the time stamp and compare,
 * checking the in-memory history, the captured debug copy and the listeners alongside. The last
 * tests drive CallbackSink alone: add and remove requests queue up and take effect only when
 * notify or applyPendingChanges runs.
 */
#include "krn/Logger.h"

#include <gtest/gtest.h>

#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "common/Capture.h"
#include "common/Scratch.h"
#include "krn/CallbackSink.h"
#include "krn/FileName.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace HV::KRN {
namespace {

using capture::fitsShape;
using capture::SinkCapture;

// The file's UTF-16LE units, decoded to UTF-8 for the checks. Fails the test
// on an odd byte count.
std::string fileText(const std::string& path) {
    const std::string bytes = scratch::readBytes(path);
    // An odd count leaves a torn unit; the loop's i + 1 guard then drops that last byte rather
    // than reading past the end.
    EXPECT_EQ(bytes.size() % 2, 0u);
    std::u16string units;
    // Each unit is the low byte OR the high byte shifted up 8, so the bytes 0x3C 0xD8 give 0xD83C.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    return PAL::utf16ToUtf8(units);
}

// Splits at CR LF; the text must end with one.
std::vector<std::string> fileLines(const std::string& path) {
    const std::string text = fileText(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass cuts the text up to the next CR LF and moves start past both characters:
    // "a\r\nb\r\n" yields "a" and "b" and leaves start at 6, the full size.
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    // Anything after the final CR LF is reported here and left out of the result.
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// 22 characters, the length of a "YYYY-MM-DD hh:mm:ss - " prefix, so its size is also where the
// message begins.
constexpr std::string_view kStamp = "####-##-## ##:##:## - ";

// The line without its time stamp; fails the test when there is none.
std::string withoutStamp(const std::string& line) {
    // Only a prefix of full stamp length is matched; on failure the whole line comes back, so the
    // caller's comparison fails as well and shows it.
    if (line.size() < kStamp.size() || !fitsShape(std::string_view(line).substr(0, kStamp.size()), kStamp)) {
        ADD_FAILURE() << "no time stamp: " << line;
        return line;
    }
    return line.substr(kStamp.size());
}

// Opens the logger on a new file per test; the ASSERT in SetUp skips the body when the open fails,
// and TearDown closes it so the next test's open is not refused as a second one.
class OpenLogger : public testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.native("mirafold.log");
        ASSERT_TRUE(Logger::openForTest(FileName(PAL::fromNative(path_))));
    }
    void TearDown() override { Logger::close(); }

    scratch::Folder folder_;
    std::string path_;
};

TEST(ClosedLogger, EveryCallIsANoOp) {
    ASSERT_FALSE(Logger::isOpen());
    SinkCapture capture;
    // History outlives close, as the close test shows, so it is compared by size before and after
    // rather than against empty.
    const std::size_t before = Logger::history().size();
    for (std::int32_t level = 0; level <= 4; ++level) Logger::log(level, u"nothing");
    Logger::close();
    EXPECT_EQ(Logger::history().size(), before);
    EXPECT_TRUE(capture.texts.empty());
    EXPECT_FALSE(Logger::isOpen());
    EXPECT_FALSE(Logger::fileGood());
}

TEST(LoggerFormat, TimestampAndCloseLine) {
    // The year is padded to four digits, so 12 becomes "0012".
    EXPECT_EQ(Logger::formatTimestamp(2009, 3, 4, 5, 6, 7), u"2009-03-04 05:06:07 - ");
    EXPECT_EQ(Logger::formatTimestamp(12, 11, 30, 23, 59, 58), u"0012-11-30 23:59:58 - ");
    EXPECT_EQ(Logger::formatCloseLine(u"Wed Mar  4 05:06:07 2009"), u"<<< LOG CLOSE, Wed Mar  4 05:06:07 2009");
    // Percent signs in the date text are copied as plain characters, never read as format
    // directives.
    EXPECT_EQ(Logger::formatCloseLine(u"100% %1% %s"), u"<<< LOG CLOSE, 100% %1% %s");
}

// Levels 0 and 1 gain ERROR: and WARNING: prefixes, 2 and -1 get none, and 3, 4 and 5 are dropped
// from both history and file.
TEST_F(OpenLogger, LevelPrefixesAndDroppedLevels) {
    struct Case {
        std::int32_t level;
        const char16_t* text;       // recorded text, or null when dropped
        const char* line;           // file line after the time stamp
    };
    const Case cases[] = {
        {0, u"ERROR: m0", "ERROR: m0"},
        {1, u"WARNING: m1", "WARNING: m1"},
        {2, u"m2", "m2"},
        {3, nullptr, nullptr},
        {4, nullptr, nullptr},
        {5, nullptr, nullptr},
        {-1, u"m-1", "m-1"},
    };
    std::vector<std::string> expectedLines;
    std::vector<WString> expectedTexts;
    for (const Case& c : cases) {
        // The message is "m" plus the level, so level -1 logs "m-1".
        Logger::log(c.level, u"m" + PAL::utf8ToUtf16(std::to_string(c.level)));
        if (c.text == nullptr) continue;
        expectedTexts.push_back(c.text);
        expectedLines.push_back(c.line);
    }
    const std::vector<LogRecord> records = Logger::history();
    // An exact size match expects the history to start empty at each open.
    ASSERT_EQ(records.size(), expectedTexts.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].text, expectedTexts[i]);
    }
    EXPECT_EQ(records[0].level, 0);
    EXPECT_EQ(records[1].level, 1);

    const std::vector<std::string> lines = fileLines(path_);
    ASSERT_EQ(lines.size(), expectedLines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(withoutStamp(lines[i]), expectedLines[i]);
    EXPECT_TRUE(Logger::fileGood());
}

TEST_F(OpenLogger, FileIsUtf16LittleEndianWithCrLf) {
    Logger::log(1, u"m \u00E9\U0001F3B5");
    const std::string bytes = scratch::readBytes(path_);
    // "YYYY-MM-DD hh:mm:ss - " is 22 units.
    const std::string tail("W\0A\0R\0N\0I\0N\0G\0:\0 \0m\0 \0\xE9\0\x3C\xD8\xB5\xDF\r\0\n\0", 32);
    // 44 bytes are the 22 stamp units at two bytes each; the tail is 16 units, 32 bytes: twelve
    // for "WARNING: m é", two for the surrogate pair of U+1F3B5 and two for CR LF.
    ASSERT_EQ(bytes.size(), 44u + tail.size());
    EXPECT_EQ(bytes.substr(44), tail);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x0D\x00\x0A\x00", 4));
    // The stamp depends on the clock, so only its shape is checked.
    EXPECT_TRUE(fitsShape(fileText(path_).substr(0, 22), kStamp));
}

TEST_F(OpenLogger, TimestampIsLocalTimeNow) {
    PAL::LocalTime before;
    ASSERT_TRUE(PAL::localTimeNow(before));
    Logger::log(2, u"now");
    const std::vector<std::string> lines = fileLines(path_);
    ASSERT_EQ(lines.size(), 1u);
    // Same date as the local clock (the run would have to straddle midnight to differ).
    char date[16];
    // Builds "YYYY-MM-DD", 10 characters, from the clock read before logging, to compare with the
    // start of the file line.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", before.year, before.month, before.day);
    EXPECT_EQ(lines[0].substr(0, 10), date);
}

TEST_F(OpenLogger, PercentSignsArriveUnchanged) {
    SinkCapture capture;
    Logger::log(0, u"100% %s %n %1% done");
    ASSERT_EQ(capture.texts.size(), 1u);
    // The captured copy carries the same stamp but ends in "\n" where the file line ends in CR LF.
    EXPECT_EQ(withoutStamp(capture.texts[0]), "ERROR: 100% %s %n %1% done\n");
    const std::vector<std::string> lines = fileLines(path_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(withoutStamp(lines[0]), "ERROR: 100% %s %n %1% done");
}

TEST_F(OpenLogger, DebugLineIsUtf8AndNotCut) {
    SinkCapture capture;
    // 700 units of U+00E9 become 1400 UTF-8 bytes; the check expects all of them after the stamp.
    const WString longText(700, u'\u00E9');
    Logger::log(2, longText);
    ASSERT_EQ(capture.texts.size(), 1u);
    std::string expected;
    for (int i = 0; i < 700; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(withoutStamp(capture.texts[0]), expected + "\n");
}

TEST_F(OpenLogger, HistoryKeepsTheLast128) {
    // 130 records against a 128-record history drop the oldest two, so it runs from record 3 to
    // record 130.
    for (int i = 1; i <= 130; ++i) Logger::log(2, PAL::utf8ToUtf16("record " + std::to_string(i)));
    const std::vector<LogRecord> records = Logger::history();
    ASSERT_EQ(records.size(), 128u);
    EXPECT_EQ(records.front().text, u"record 3");
    EXPECT_EQ(records.back().text, u"record 130");
    // The file keeps every line.
    EXPECT_EQ(fileLines(path_).size(), 130u);
}

TEST_F(OpenLogger, CloseWritesTheClosingLinesAndStopsLogging) {
    Logger::log(2, u"last");
    Logger::close();
    EXPECT_FALSE(Logger::isOpen());
    Logger::log(0, u"after close");

    const std::vector<std::string> lines = fileLines(path_);
    // Close adds two lines after "last", an empty one and the "<<< LOG CLOSE, " line; the log call
    // after close adds nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(withoutStamp(lines[0]), "last");
    EXPECT_EQ(withoutStamp(lines[1]), "");
    // The close line's date text has the layout seen in the formatCloseLine test, such as "Wed Mar
    // 4 05:06:07 2009".
    EXPECT_TRUE(fitsShape(withoutStamp(lines[2]), "<<< LOG CLOSE, @@@ @@@ ~# ##:##:## ####")) << lines[2];
    const std::vector<LogRecord> records = Logger::history();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].text, u"");
    EXPECT_EQ(records[2].level, 2);
}

TEST_F(OpenLogger, SecondOpenIsRefused) {
    scratch::Folder other;
    // The refused open leaves the first file in use and creates no second file.
    EXPECT_FALSE(Logger::openForTest(FileName(PAL::fromNative(other.native("other.log")))));
    EXPECT_TRUE(Logger::isOpen());
    Logger::log(2, u"still here");
    EXPECT_EQ(fileLines(path_).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(other.native("other.log")));
}

// Not a fixture test: it opens and closes the logger itself, on a file that already holds the
// 10-byte UTF-16LE line "old" without a stamp.
TEST(LoggerOpen, AppendsToAnExistingFileAndRefusesAFolder) {
    scratch::Folder folder;
    const std::string path = folder.native("old.log");
    scratch::writeBytes(path, std::string("o\0l\0d\0\r\0\n\0", 10));
    ASSERT_TRUE(Logger::openForTest(FileName(PAL::fromNative(path))));
    Logger::log(2, u"new");
    Logger::close();
    const std::vector<std::string> lines = fileLines(path);
    // Four lines: the old one untouched, then "new", the empty line and the close line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "old");
    EXPECT_EQ(withoutStamp(lines[1]), "new");

    // The logger was closed above; were it still open, these opens would fail as second opens and
    // prove nothing about folders or missing directories.
    EXPECT_FALSE(Logger::openForTest(FileName(PAL::fromNative(folder.root()))));
    EXPECT_FALSE(Logger::isOpen());
    EXPECT_FALSE(Logger::openForTest(FileName(PAL::fromNative(folder.native("no/such/dir.log")))));
    EXPECT_FALSE(Logger::isOpen());
}

// Caps the file 10 bytes beyond its size, fewer than the 44-byte stamp alone needs, then checks
// that the failure sticks.
TEST_F(OpenLogger, FailedWriteShowsInTheFileState) {
    Logger::log(2, u"fits");
    ASSERT_TRUE(Logger::fileGood());
    const std::string good = scratch::readBytes(path_);
    const std::uint64_t size = good.size();
    {
        scratch::FileSizeLimit limit(size + 10);
        Logger::log(2, u"does not fit in ten bytes");
        EXPECT_FALSE(Logger::fileGood());
        Logger::log(2, u"x");   // refused from now on, nothing half-written after it
    }
    // fileGood stays false after the limit is lifted; later room does not clear the failure.
    EXPECT_FALSE(Logger::fileGood());
    // Records still reach the history and the listeners.
    const std::vector<LogRecord> records = Logger::history();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].text, u"x");
    const std::string bytes = scratch::readBytes(path_);
    // Whatever reached the file stays under the cap, and the earlier bytes are untouched.
    EXPECT_LE(bytes.size(), size + 10);
    EXPECT_EQ(bytes.substr(0, size), good);
}

class RecordingListener : public LogListener {
public:
    void logged(const LogRecord& record) override { seen.push_back(record.text); }
    std::vector<WString> seen;
};

// Requests are applied at the next record: the first log applies both adds and sets added, the
// duplicate add is ignored, level 4 reaches no one, and each remove applies before the next record
// is delivered, so second misses "b" and first misses "c".
TEST_F(OpenLogger, ListenersHearEveryRecordedLine) {
    RecordingListener first;
    RecordingListener second;
    bool added = false;
    Logger::listeners().requestAdd(&first, &added);
    Logger::listeners().requestAdd(&first);          // a second add changes nothing
    Logger::listeners().requestAdd(&second);
    EXPECT_FALSE(added);                             // applied at the next record
    Logger::log(1, u"a");
    EXPECT_TRUE(added);
    Logger::log(4, u"dropped");
    Logger::listeners().requestRemove(&second);
    Logger::log(0, u"b");
    Logger::listeners().requestRemove(&first);
    Logger::log(2, u"c");

    EXPECT_EQ(first.seen, (std::vector<WString>{u"WARNING: a", u"ERROR: b"}));
    EXPECT_EQ(second.seen, (std::vector<WString>{u"WARNING: a"}));
    EXPECT_TRUE(Logger::listeners().listeners().empty());
}

// A listener that logs from inside its notification: the nested record must
// not disturb the list being walked.
class EchoListener : public LogListener {
public:
    // On "outer" it queues late and logs "inner" from inside its own notification, so it is called
    // twice for one outer record.
    void logged(const LogRecord& record) override {
        ++calls;
        if (record.text == u"outer") {
            Logger::listeners().requestAdd(&late);
            Logger::log(2, u"inner");
        }
    }
    RecordingListener late;
    int calls = 0;
};

TEST_F(OpenLogger, ListenerMayLogWhileNotified) {
    EchoListener echo;
    Logger::listeners().requestAdd(&echo);
    Logger::log(2, u"outer");
    EXPECT_EQ(echo.calls, 2);
    EXPECT_TRUE(echo.late.seen.empty());   // added only at the next top-level record
    Logger::log(2, u"next");
    EXPECT_EQ(echo.late.seen, (std::vector<WString>{u"next"}));
    Logger::listeners().requestRemove(&echo);
    Logger::listeners().requestRemove(&echo.late);
    // Removals are only requested above; this record is what applies them.
    Logger::log(2, u"flush requests");
    EXPECT_TRUE(Logger::listeners().listeners().empty());
}

// 800 lines from four threads must each come out whole and, per thread, in logging order.
TEST_F(OpenLogger, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                Logger::log(2, PAL::utf8ToUtf16("t" + std::to_string(t) + " line " + std::to_string(i)));
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<std::string> lines = fileLines(path_);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        const std::string text = withoutStamp(line);
        int t = -1;
        int i = -1;
        char end = 0;
        // The trailing %c makes sscanf return 3 when anything follows the number, so 2 means the
        // text ends right after it; a line spliced from two threads fails here.
        ASSERT_EQ(std::sscanf(text.c_str(), "t%d line %d%c", &t, &i, &end), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(text, "t" + std::to_string(t) + " line " + std::to_string(i)) << line;
        EXPECT_EQ(i, next[t]++);   // each thread's lines in its order
    }
    // 800 records are far more than the history holds, so it ends full.
    EXPECT_EQ(Logger::history().size(), Logger::kHistorySize);
}

// --- the sink on its own ---------------------------------------------------

struct Counter {
    void hit(int value) { values.push_back(value); }
    std::vector<int> values;
};

// The true argument gives a thread-safe sink with a created lock; queued requests apply in order
// at notify: a is added then removed and the null add is skipped, so only b is called, once, while
// isBusy is true.
TEST(CallbackSinkTest, RequestsApplyInOrderAndReportDone) {
    CallbackSink<Counter> sink(true);
    EXPECT_TRUE(sink.isThreadSafe());
    EXPECT_TRUE(sink.lock().isCreated());
    Counter a;
    Counter b;
    bool doneAdd = false;
    bool doneRemove = false;
    sink.requestAdd(&a, &doneAdd);
    sink.requestAdd(&b);
    sink.requestRemove(&a, &doneRemove);   // add then remove leaves it out
    sink.requestAdd(nullptr);              // nothing to add, still no harm
    int busySeen = 0;
    sink.notify([&](Counter& c) {
        busySeen += sink.isBusy() ? 1 : 0;
        c.hit(1);
    });
    EXPECT_TRUE(doneAdd);
    EXPECT_TRUE(doneRemove);
    EXPECT_FALSE(sink.isBusy());
    EXPECT_EQ(busySeen, 1);
    EXPECT_TRUE(a.values.empty());
    EXPECT_EQ(b.values, std::vector<int>{1});
    EXPECT_EQ(sink.listeners(), std::vector<Counter*>{&b});
}

// Without thread safety no lock is created; 40 adds, applied by applyPendingChanges without any
// notify, all land in request order.
TEST(CallbackSinkTest, MoreRequestsThanReservedAreAllKept) {
    CallbackSink<Counter> sink(false);
    EXPECT_FALSE(sink.lock().isCreated());
    std::vector<Counter> counters(40);
    for (Counter& c : counters) sink.requestAdd(&c);
    sink.applyPendingChanges();
    ASSERT_EQ(sink.listeners().size(), counters.size());
    for (std::size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(sink.listeners()[i], &counters[i]);
}

// A throwing listener's exception passes out of notify, yet busy is cleared and the lock released,
// as the notify from another thread shows.
TEST(CallbackSinkTest, ListenerThatThrowsLeavesTheSinkUsable) {
    CallbackSink<Counter> sink(true);
    Counter a;
    sink.requestAdd(&a);
    EXPECT_THROW(sink.notify([](Counter&) { throw std::runtime_error("listener failed"); }), std::runtime_error);
    EXPECT_FALSE(sink.isBusy());
    // The lock was left: another thread can notify.
    std::thread other([&] { sink.notify([](Counter& c) { c.hit(2); }); });
    other.join();
    EXPECT_EQ(a.values, std::vector<int>{2});
}

// Four threads queue 400 adds while this thread notifies 20 times; the final apply picks up any
// still pending, so none may be lost.
TEST(CallbackSinkTest, RequestsFromManyThreadsAreNotLost) {
    CallbackSink<Counter> sink(true);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::vector<Counter> counters(kThreads * kPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) sink.requestAdd(&counters[t * kPerThread + i]);
        });
    }
    // The owner notifies while requests arrive.
    for (int round = 0; round < 20; ++round) sink.notify([](Counter&) {});
    for (std::thread& thread : threads) thread.join();
    sink.applyPendingChanges();
    EXPECT_EQ(sink.listeners().size(), counters.size());
}

}  // namespace
}  // namespace HV::KRN
