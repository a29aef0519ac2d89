#include "xml/XmlInit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

namespace {

using namespace HV::XML;

// Unlike the base library, the XML support may be started again after a
// stop, so each test starts it and stops it; the other tests of this
// program run without Xerces.
class XmlInitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Init_XML(kXmlVersion, kXmlBuild)); }
    void TearDown() override {
        Exit_XML();
        DA::setXercesHooksForTest(nullptr, nullptr);
    }
};

using XmlInitDeathTest = XmlInitTest;

// Xerces counts its starts; with Init_XML's the only one, its memory manager
// exists exactly while Xerces runs.
bool xercesRunning() { return xercesc::XMLPlatformUtils::fgMemoryManager != nullptr; }

TEST_F(XmlInitTest, StartUpStartsXerces) {
    EXPECT_TRUE(isXmlInitialised());
    EXPECT_TRUE(isXercesStarted());
    ASSERT_TRUE(xercesRunning());
    // Xerces works: a transcoding round trip needs its started services.
    XMLCh* wide = xercesc::XMLString::transcode("Track");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"Track");
    xercesc::XMLString::release(&wide);
}

TEST_F(XmlInitDeathTest, SecondStartOrWrongWordsEndTheProcess) {
    EXPECT_EXIT(
        {
            Init_XML(kXmlVersion, kXmlBuild);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "Error .*Init_XML:[0-9]+\n+the XML support is started already");

    struct Case {
        std::uint32_t version;
        std::uint32_t build;
        const char* message;
    };
    const Case cases[] = {
        {0x02010000, kXmlBuild, "version word mismatch"},  // the base library's word
        {kXmlVersion, 0x00070002, "build word mismatch \\(low half\\)"},
        {kXmlVersion, 0x00060001, "build word mismatch \\(high half\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            {
                Exit_XML();
                Init_XML(c.version, c.build);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), std::string("Error .*Init_XML:[0-9]+\n+") + c.message);
    }
}

int g_starts = 0;
int g_stops = 0;
bool failingStart() { ++g_starts; return false; }
bool succeedingStart() { ++g_starts; return true; }
void countingStop() { ++g_stops; }

TEST_F(XmlInitTest, XercesIsStoppedOnlyWhenItStarted) {
    Exit_XML();
    EXPECT_FALSE(isXmlInitialised());
    EXPECT_FALSE(isXercesStarted());
    EXPECT_FALSE(xercesRunning()) << "Exit_XML stops what Init_XML started";

    struct Case {
        const char* what;
        bool (*start)();
        bool started;
        int stopsAfterExit;
    };
    const Case cases[] = {
        {"start fails", failingStart, false, 0},
        {"start succeeds", succeedingStart, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_starts = g_stops = 0;
        DA::setXercesHooksForTest(c.start, countingStop);
        EXPECT_TRUE(Init_XML(kXmlVersion, kXmlBuild)) << "a failed Xerces start is only recorded";
        EXPECT_EQ(g_starts, 1);
        EXPECT_TRUE(isXmlInitialised());
        EXPECT_EQ(isXercesStarted(), c.started);
        Exit_XML();
        EXPECT_EQ(g_stops, c.stopsAfterExit);
        EXPECT_FALSE(isXmlInitialised());
        EXPECT_FALSE(isXercesStarted());
        Exit_XML();  // not started: nothing to stop
        EXPECT_EQ(g_stops, c.stopsAfterExit);
    }

    // The real start works again after a stop.
    DA::setXercesHooksForTest(nullptr, nullptr);
    ASSERT_TRUE(Init_XML(kXmlVersion, kXmlBuild));
    EXPECT_TRUE(isXercesStarted());
    EXPECT_TRUE(xercesRunning());
}

}  // namespace
