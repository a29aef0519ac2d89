#include "xml/XmlInit.h"

#include <atomic>

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include "krn/Assert.h"
#include "krn/LibraryInit.h"

namespace HV::XML {

const char* const kInitXmlSourceName = ".\\src\\Init_XML";

namespace {

bool startXerces() {
    try {
        // Counted by Xerces: started exactly once here, stopped once in Exit_XML.
        xercesc::XMLPlatformUtils::Initialize("en_US");
        return true;
    } catch (const xercesc::XMLException&) {
    } catch (const xercesc::OutOfMemoryException&) {
    }
    return false;
}

void stopXerces() { xercesc::XMLPlatformUtils::Terminate(); }

bool (*g_start)() = startXerces;
void (*g_stop)() = stopXerces;

std::atomic<bool> g_initialised{false};
std::atomic<bool> g_xercesStarted{false};

// Each failed test is an assertion of its own, in this order.
void checkWords(std::uint32_t version, std::uint32_t build, std::uint32_t expectedVersion,
                std::uint32_t expectedBuild, bool baseLibrary) {
    if (version != expectedVersion)
        KRN::assertionFailed(kInitXmlSourceName, __LINE__,
                             baseLibrary ? "base library: version word mismatch" : "version word mismatch");
    if ((build & 0xffffu) != (expectedBuild & 0xffffu))
        KRN::assertionFailed(kInitXmlSourceName, __LINE__,
                             baseLibrary ? "base library: build word mismatch (low half)"
                                         : "build word mismatch (low half)");
    if ((build >> 16) != (expectedBuild >> 16))
        KRN::assertionFailed(kInitXmlSourceName, __LINE__,
                             baseLibrary ? "base library: build word mismatch (high half)"
                                         : "build word mismatch (high half)");
}

}  // namespace

bool Init_XML(std::uint32_t version, std::uint32_t build) {
    if (g_initialised.load())
        KRN::assertionFailed(kInitXmlSourceName, __LINE__, "the XML support is started already");
    // The base library this was built against must be the one linked in.
    checkWords(KRN::krnLibraryVersion(), KRN::krnLibraryBuild(), KRN::kKrnVersion, KRN::kKrnBuild, true);
    checkWords(version, build, kXmlVersion, kXmlBuild, false);

    g_xercesStarted.store(g_start());
    g_initialised.store(true);
    return true;
}

void Exit_XML() {
    if (!g_initialised.exchange(false)) return;
    // A Terminate without a successful Initialize would tear down what Xerces
    // never built.
    if (g_xercesStarted.exchange(false)) g_stop();
}

bool isXmlInitialised() { return g_initialised.load(); }

bool isXercesStarted() { return g_xercesStarted.load(); }

namespace DA {

void setXercesHooksForTest(bool (*start)(), void (*stop)()) {
    g_start = start != nullptr ? start : startXerces;
    g_stop = stop != nullptr ? stop : stopXerces;
}

}  // namespace DA

}  // namespace HV::XML
