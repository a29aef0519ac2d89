// Test helpers for the process's diagnostic output, shared by the test
// programs: a debug-sink capture, a scoped death-test style and a shape
// match for lines that carry a time stamp.
#pragma once

#include "platform/Debug.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// Collects what reaches the debug sink while it lives.
class SinkCapture {
public:
    SinkCapture() { HV::PAL::setDebugCapture(&SinkCapture::collect, this); }
    ~SinkCapture() { HV::PAL::setDebugCapture(nullptr, nullptr); }
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    std::vector<std::string> texts;

private:
    static void collect(std::string_view text, void* self) {
        static_cast<SinkCapture*>(self)->texts.emplace_back(text);
    }
};

// Sets the death-test style for one test and puts the old one back.
class DeathTestStyle {
public:
    explicit DeathTestStyle(const char* style) : old_(testing::FLAGS_gtest_death_test_style) {
        testing::FLAGS_gtest_death_test_style = style;
    }
    ~DeathTestStyle() { testing::FLAGS_gtest_death_test_style = old_; }
    DeathTestStyle(const DeathTestStyle&) = delete;
    DeathTestStyle& operator=(const DeathTestStyle&) = delete;

private:
    std::string old_;
};

// '#' stands for a digit, '@' for an ASCII letter, '~' for a digit or a
// blank; every other character of the shape stands for itself.
inline bool fitsShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        switch (shape[i]) {
        case '#': if (!digit) return false; break;
        case '@': if (!letter) return false; break;
        case '~': if (!digit && c != ' ') return false; break;
        default: if (c != shape[i]) return false; break;
        }
    }
    return true;
}

}  // namespace capture
