#include "importer/ImporterApp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "Base/Database/ContentFileTypes.h"
#include "Base/Utils/RefCount.h"
#include "common/Scratch.h"
#include "coverart/CoverArtManager.h"
#include "importer/SeratoRecords.h"
#include "krn/FileName.h"
#include "krn/FileTypeRegistry.h"
#include "krn/LibraryInit.h"
#include "platform/MountRoot.h"
#include "platform/Text.h"
#include "solm/MetadataContainer.h"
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

// Where each run polls the cancel channel, over a database, a crate and a
// folder that hold one track to import, a file of another type and (in the
// lists) a track whose file is missing. The database run polls before each
// track's file check, after a skipped track, after the "processing track"
// line and after the import, and its sub-crate walk once per entry and pass;
// the crate and folder runs poll only around each import. A cancellation at
// any poll ends the run at once with its result.
TEST(ImporterAppTest, RunsPollTheCancelChannelBetweenTheirSteps) {
    scratch::Folder box;
    scratch::EnvOverride tmpdir("TMPDIR", box.root().c_str());
    std::filesystem::create_directories(box.native("lib/Music"));
    std::filesystem::create_directories(box.native("lib/ScratchLIVE/Subcrates"));
    scratch::writeBytes(box.native("lib/Music/a.mp3"), "no audio in here");
    scratch::writeBytes(box.native("lib/Music/b.txt"), "notes");
    // Track paths are relative to the volume root, here the file system's.
    PAL::ScopedVolumeRootLookup root([](const std::u16string&) { return std::u16string(u"\\"); });
    std::string database = serato::databaseVersion();
    std::string crate = serato::crateVersion();
    for (const char* name : {"a.mp3", "b.txt", "c.mp3"}) {
        const std::u16string path = PAL::utf8ToUtf16(box.native(std::string("lib/Music/") + name).substr(1));
        database += serato::databaseTrack(path);
        crate += serato::crateTrack(path);
    }
    scratch::writeBytes(box.native("lib/ScratchLIVE/database V2"), database);
    scratch::writeBytes(box.native("lib/ScratchLIVE/Subcrates/c.crate"), crate);

    struct Row {
        const char* run;
        std::string option;
        int polls;   // of a run that is not cancelled
    };
    const Row rows[] = {
        // Sub-crates 20 passes x 1 entry; a.mp3 3, b.txt 2, c.mp3 1.
        {"database", "-d:" + box.native("lib/ScratchLIVE"), 20 + 3 + 2 + 1},
        {"crate", "-p:" + box.native("lib/ScratchLIVE/Subcrates/c.crate"), 2},
        {"folder", "-f:" + box.native("lib/Music"), 2},
    };
    for (const Row& row : rows) {
        // Cancelled at each poll in turn, then not at all.
        for (int cancelAt = 1; cancelAt <= row.polls + 1; ++cancelAt) {
            SCOPED_TRACE(std::string(row.run) + " run cancelled at poll " + std::to_string(cancelAt));
            std::ostringstream out, err;
            ImporterApp app(ConsoleStreams{&out, &err});
            ShutdownGuard running(app);
            ASSERT_TRUE(app.init());
            int polls = 0;
            app.cancelPollOverride = [&] { return ++polls == cancelAt; };
            const char* argv[] = {"mirafold", row.option.c_str()};
            const std::int32_t result = app.run(2, argv);
            if (cancelAt <= row.polls) {
                EXPECT_EQ(result, kResultCancelled);
                EXPECT_EQ(polls, cancelAt);
            } else {
                EXPECT_NE(result, kResultCancelled);
                EXPECT_EQ(polls, row.polls);
            }
            EXPECT_TRUE(running.shutdown());
        }
    }
}

}  // namespace
}  // namespace HV::Importer
