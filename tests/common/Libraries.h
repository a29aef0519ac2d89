// Base-library services a test needs for its own length, held by objects
// that undo them on the way out: a failed assertion or an exception that
// ends the test early cannot leave them running for the tests after it.
#pragma once

#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "krn/Logger.h"

#include <utility>
#include <vector>

namespace libraries {

// The content file-type registry: started when it is not running yet, and
// left as it was found when the scope ends. Types and groups a test adds go
// into one batch of the scope, which the scope takes out again before it
// stops the registry (only when it started it: a registry that ran before
// keeps running, holding what it held).
class FileTypeScope {
public:
    FileTypeScope()
        : wasRunning_(HV::KRN::FileTypeRegistry::isInitialised()),
          running_(HV::KRN::FileTypeRegistry::init()) {}
    ~FileTypeScope() {
        if (hasBatch_) HV::KRN::FileTypeRegistry::unregister(mark_);
        if (!wasRunning_) HV::KRN::FileTypeRegistry::shutdown();
    }
    FileTypeScope(const FileTypeScope&) = delete;
    FileTypeScope& operator=(const FileTypeScope&) = delete;

    // True when the registry runs (it was running, or this scope started it).
    bool running() const { return running_; }

    // Runs add() inside the scope's one batch: the registry's add calls made
    // there are undone when the scope ends. False, without calling add, when
    // the scope has its batch already or the registry refuses a batch (not
    // running, or another batch open).
    template <typename Add>
    bool registerBatch(Add&& add) {
        if (hasBatch_) return false;
        mark_ = HV::KRN::FileTypeRegistry::beginRegistration();
        if (mark_.level < 0) return false;
        hasBatch_ = true;
        std::forward<Add>(add)();
        HV::KRN::FileTypeRegistry::endRegistration(mark_);
        return true;
    }

    // One type in the scope's batch; null when the batch cannot be had.
    HV::KRN::FileType* registerType(const HV::KRN::WString& singular, const HV::KRN::WString& plural,
                                    const HV::KRN::WString& extension) {
        HV::KRN::FileType* type = nullptr;
        registerBatch([&] { type = HV::KRN::FileTypeRegistry::addType(singular, plural, extension, 0); });
        return type;
    }

private:
    bool wasRunning_;
    bool running_;
    bool hasBatch_ = false;
    HV::KRN::RegistrationMark mark_;
};

// The logger opened on a test log for the scope's length (Logger::openForTest),
// so the records the test causes can be read back; closed when the scope ends.
class LogScope {
public:
    explicit LogScope(const HV::KRN::FileName& file) : open_(HV::KRN::Logger::openForTest(file)) {}
    ~LogScope() { HV::KRN::Logger::close(); }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

    // False when the log could not be opened (or another one was open).
    bool open() const { return open_; }
    // The texts of the records, oldest first.
    static std::vector<HV::KRN::WString> texts() {
        std::vector<HV::KRN::WString> out;
        for (const HV::KRN::LogRecord& record : HV::KRN::Logger::history()) out.push_back(record.text);
        return out;
    }
    // The text of the last record, empty when there is none.
    static HV::KRN::WString lastText() {
        const std::vector<HV::KRN::LogRecord> records = HV::KRN::Logger::history();
        return records.empty() ? HV::KRN::WString() : records.back().text;
    }

private:
    bool open_;
};

}  // namespace libraries
