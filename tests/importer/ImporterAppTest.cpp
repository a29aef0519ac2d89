#include "importer/ImporterApp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>

#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataContainer.h"
#include "Base/Database/ContentFileTypes.h"
#include "Base/Utils/RefCount.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "krn/LibraryInit.h"
#include "platform/Text.h"
#include "xml/XmlInit.h"

namespace HV::Importer {
namespace {

namespace FTR = KRN::FileTypeRegistry;

bool inGroup(const char16_t* extension, KRN::FileTypeGroup* group) {
    return FTR::isTypeInGroup(FTR::findByExtension(extension), group);
}

// Takes the program down when the scope ends unless the test did, so an
// assertion that ends the test early leaves no library running.
class ShutdownGuard {
public:
    explicit ShutdownGuard(ImporterApp& app) : app_(app) {}
    ~ShutdownGuard() {
        if (!done_) app_.shutdown();
    }
    ShutdownGuard(const ShutdownGuard&) = delete;
    ShutdownGuard& operator=(const ShutdownGuard&) = delete;
    bool shutdown() {
        done_ = true;
        return app_.shutdown();
    }

private:
    ImporterApp& app_;
    bool done_ = false;
};

TEST(ImporterAppTest, StartUpAndShutdownLeaveNothingBehind) {
    scratch::Folder tmp;
    scratch::EnvOverride tmpdir("TMPDIR", tmp.root().c_str());
    ASSERT_EQ(::mkdir(tmp.native("Temp").c_str(), 0755), 0);
    scratch::writeBytes(tmp.native("Temp/keep.txt"), "someone else's");

    std::ostringstream out, err;
    ImporterApp app(ConsoleStreams{&out, &err});
    ShutdownGuard running(app);
    ASSERT_TRUE(app.init());

    // Both working folders sit in one private folder of mode 0700.
    const std::string temp = PAL::toNative(app.tempFolder.path());
    const std::string covers = PAL::toNative(app.coverArtFolder.path());
    const std::string privateFolder = temp.substr(0, temp.size() - std::string("Temp/").size());
    EXPECT_EQ(privateFolder.rfind(tmp.root() + "/mirafold-", 0), 0u) << temp;
    EXPECT_EQ(covers, privateFolder + "Temp_/");
    EXPECT_EQ(scratch::modeOf(privateFolder), 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(temp + "Stripes"));
    EXPECT_TRUE(std::filesystem::is_directory(temp + "Transients"));
    ASSERT_NE(DB::CoverArtManager::instance(), nullptr);
    EXPECT_TRUE(DB::CoverArtManager::instance()->isInitialised());
    EXPECT_TRUE(DB::isMetadataSchemaBuilt());
    EXPECT_TRUE(KRN::RefCount::isDelectObjectsThreadRunning());
    ASSERT_TRUE(app.manager);
    EXPECT_FALSE(app.manager->isCollectionListOpen());
    EXPECT_TRUE(app.cancelSocket != nullptr);

    // Serato's tracks are the five formats with a tag class; crates are
    // found by their extension.
    for (const char16_t* ext : {u"mp3", u"MP3", u"wav", u"aiff", u"mp4", u"m4a", u"ogg"})
        EXPECT_TRUE(inGroup(ext, app.trackGroup)) << PAL::utf16ToUtf8(ext);
    for (const char16_t* ext : {u"flac", u"wma", u"cda", u"crate", u"txt"})
        EXPECT_FALSE(inGroup(ext, app.trackGroup)) << PAL::utf16ToUtf8(ext);
    EXPECT_TRUE(inGroup(u"crate", app.crateGroup));
    EXPECT_FALSE(inGroup(u"mp3", app.crateGroup));

    EXPECT_TRUE(running.shutdown());
    EXPECT_EQ(scratch::namesIn(tmp.root()), std::vector<std::string>{"Temp"});
    EXPECT_EQ(scratch::readBytes(tmp.native("Temp/keep.txt")), "someone else's");
    EXPECT_EQ(app.cancelSocket, nullptr);
    EXPECT_FALSE(app.manager);
    EXPECT_EQ(DB::CoverArtManager::instance(), nullptr);
    EXPECT_FALSE(DB::isMetadataSchemaBuilt());
    EXPECT_FALSE(KRN::RefCount::isDelectObjectsThreadRunning());
    EXPECT_EQ(DB::ContentFileTypes::instance(), nullptr);
    EXPECT_FALSE(XML::isXmlInitialised());
    EXPECT_FALSE(KRN::isKrnInitialised());
    EXPECT_FALSE(FTR::isInitialised());
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");

    // The process can start again after a shutdown.
    ImporterApp again;
    ShutdownGuard runningAgain(again);
    ASSERT_TRUE(again.init());
    EXPECT_TRUE(runningAgain.shutdown());
    EXPECT_EQ(scratch::namesIn(tmp.root()), std::vector<std::string>{"Temp"});
}

TEST(ImporterAppTest, TmpdirNamingAFileFailsStartUp) {
    scratch::Folder tmp;
    scratch::writeBytes(tmp.native("file"), "x");
    scratch::EnvOverride tmpdir("TMPDIR", tmp.native("file").c_str());
    ImporterApp app;
    EXPECT_FALSE(app.init());
    // The process would end now; this one goes on, so it takes down what
    // was started.
    app.shutdown();
    EXPECT_EQ(scratch::readBytes(tmp.native("file")), "x");
    EXPECT_EQ(scratch::namesIn(tmp.root()), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace HV::Importer
