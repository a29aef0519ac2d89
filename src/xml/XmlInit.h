// Start-up and shutdown of the XML support (the Xerces parser and writer).
// main calls Init_XML after Init_KRN and Exit_XML before Exit_KRN.
#pragma once

#include <cstdint>

namespace HV::XML {

// The version words a caller passes; the XML support accepts exactly these.
constexpr std::uint32_t kXmlVersion = 0x02000000;
constexpr std::uint32_t kXmlBuild = 0x00070001;   // low half 1, high half 7

// The name under which the fatal start-up errors are reported.
extern const char* const kInitXmlSourceName;

// Checks the base library's words and the caller's (a mismatch, or a second
// start, ends the process through the fatal assertion), then starts Xerces.
// Always true: a failed Xerces start is only recorded (isXercesStarted), so
// that writers refuse to work instead of using Xerces unstarted.
bool Init_XML(std::uint32_t version, std::uint32_t build);
// Shuts Xerces down when Init_XML started it; nothing when not started.
void Exit_XML();

bool isXmlInitialised();
// True between an Init_XML whose Xerces start succeeded and Exit_XML. XML
// readers and writers check this before they touch Xerces.
bool isXercesStarted();

namespace DA {

// Replaces the Xerces start (true when it started) and stop for tests;
// null restores the real ones.
void setXercesHooksForTest(bool (*start)(), void (*stop)());

}  // namespace DA

}  // namespace HV::XML
