/*
 * Checks that ContentFileTypes registers a fixed table of file types and groups into the global
 * file-type registry as one batch, publishes itself as the single instance, and takes all of it
 * back out when it is destroyed. The fixture records the registry's type and group counts before
 * building the table, and on teardown expects those counts to be restored and the instance to be
 * cleared. The tests check each slot's names, extensions and members, case-insensitive lookup by
 * extension, the stripe-file type handed to AnalysisFileStore, and that registration does nothing
 * while another batch is open.
 */
#include "Base/Database/ContentFileTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Base/Database/AnalysisSideFiles.h"
#include "common/Libraries.h"
#include "krn/FileName.h"

namespace HV::DB {
namespace {

namespace FTR = KRN::FileTypeRegistry;
using KRN::FileType;
using KRN::FileTypeGroup;
using KRN::WString;
using CFT = ContentFileTypes;

// SetUp order matters: the file-type scope must already be running, and the counts must be taken
// before the table registers anything. Otherwise TearDown would compare against counts that
// already include the table's own types.
class ContentFileTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fileTypes_.running());
        types_ = FTR::typeCount();
        groups_ = FTR::groupCount();
        // Only one table may exist at a time. A leftover instance from an earlier test would make
        // the instance checks below meaningless.
        ASSERT_EQ(CFT::instance(), nullptr);
        table_ = std::make_unique<CFT>();
        ASSERT_TRUE(table_->registerAll());
    }
    void TearDown() override {
        // Destroying the table is what unregisters its batch, so the reset has to come before the
        // count comparisons.
        table_.reset();
        EXPECT_EQ(CFT::instance(), nullptr);
        EXPECT_EQ(FTR::typeCount(), types_);
        EXPECT_EQ(FTR::groupCount(), groups_);
    }

    // The type a file of that name gets.
    static FileType* typeOfFile(const char16_t* name) {
        KRN::FileName f;
        f.setPath(WString(u"\\music\\") + name);
        KRN::FileName::updateFileType(f);
        return f.fileType();
    }

    // Declared before table_, so the registry scope is destroyed after the table and is still
    // alive while the table unregisters.
    libraries::FileTypeScope fileTypes_;
    std::unique_ptr<CFT> table_;
    std::size_t types_ = 0;
    std::size_t groups_ = 0;
};

// A null group turns into an empty vector, so a missing group shows up as a failed comparison
// rather than a crash.
std::vector<FileType*> membersOf(const FileTypeGroup* g) { return g != nullptr ? g->members : std::vector<FileType*>{}; }

// Every slot with its names and extensions exactly as registered.
TEST_F(ContentFileTypesTest, RegistersExactlyTheTable) {
    EXPECT_EQ(CFT::instance(), table_.get());
    // The batch's mark must record a registration level of at least 1. The mark-only test below
    // expects a default mark when nothing was registered.
    EXPECT_GE(table_->mark().level, 1);

    struct TypeRow {
        int slot;
        const char16_t* singular;
        const char16_t* plural;
        std::vector<WString> extensions;
    };
    // Each slot holds either a type or a group, never both; the loop checks that group() is null
    // for every type slot. Extensions are compared exactly, so the upper-case "M4A" must be stored
    // as written.
    const TypeRow typeRows[] = {
        {CFT::kSlotMp3, u"MPEG Audio Layer 3", u"MPEG Audio Layer 3", {u"mp3"}},
        {CFT::kSlotMp4, u"MPEG AAC", u"MPEG4 AAC", {u"mp4", u"M4A"}},
        {CFT::kSlotWma, u"Windows Media Audio", u"Windows Media Audio", {u"wma"}},
        {CFT::kSlotFlac, u"FLAC Free Lossless Audio Codec", u"FLAC", {u"flac"}},
        {CFT::kSlotOgg, u"Ogg Vorbis", u"Ogg Vorbis", {u"ogg"}},
        {CFT::kSlotCda, u"CDA CD Audio", u"CDA CD Audio", {u"cda"}},
        {CFT::kSlotSvl, u"SVL Solvane Playlist", u"SVL Solvane Playlists", {u"svl"}},
        {CFT::kSlotM3u, u"M3U Playlist", u"M3U Playlists", {u"m3u"}},
        {CFT::kSlotSvz, u"SVZ Solvane Mix", u"SVZ Solvane Mixes", {u"svz"}},
        {CFT::kSlotSvt, u"SVT Solvane Controller Setting", u"SVT Solvane Controller Settings", {u"svt"}},
        {CFT::kSlotStripeFile, u"STR Solvane Stripe File", u"STR Solvane Stripe Files", {u"str"}},
        {CFT::kSlotLog, u"Solvane Log File", u"Solvane Log Files", {u"log"}},
        {CFT::kSlotHtml, u"HTML File", u"HTML Files", {u"html"}},
        {CFT::kSlotSwf, u"SWF File", u"SWF Files", {u"swf"}},
        {CFT::kSlotXml, u"XML File", u"XML Files", {u"xml"}},
        {CFT::kSlotSvh, u"Solvane Settings Information", u"Solvane Settings Information", {u"svh"}},
        {CFT::kSlotJpeg, u"JPEG Picture", u"JPEG Picture", {u"jpeg"}},
        {CFT::kSlotJpg, u"JPG Picture", u"JPG Picture", {u"jpg"}},
        {CFT::kSlotPng, u"PNG Picture", u"PNG Picture", {u"png"}},
    };
    for (const TypeRow& row : typeRows) {
        SCOPED_TRACE(row.slot);
        const FileType* t = table_->type(row.slot);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(table_->group(row.slot), nullptr);
        EXPECT_EQ(t->singular, row.singular);
        EXPECT_EQ(t->plural, row.plural);
        EXPECT_EQ(t->extensions, row.extensions);
        // Its own group of the same names, with it as the only member.
        ASSERT_NE(t->ownGroup, nullptr);
        EXPECT_EQ(t->ownGroup->singular, row.singular);
        // Each new type gets its own group, with the same singular name and the type as its only
        // member.
        EXPECT_EQ(t->ownGroup->members, std::vector<FileType*>{const_cast<FileType*>(t)});
    }
    // The WAV and AIFF slots point at the registry's built-in types, so they add nothing to the
    // count of 19 new types.
    EXPECT_EQ(table_->type(CFT::kSlotWav), FTR::builtinType(KRN::kFileTypeWav));
    EXPECT_EQ(table_->type(CFT::kSlotAiff), FTR::builtinType(KRN::kFileTypeAiff));

    // Takes raw slot numbers, so group members are compared by pointer and in order against
    // whatever those slots hold.
    auto t = [&](int slot) { return table_->type(slot); };
    struct GroupRow {
        int slot;
        const char16_t* singular;
        const char16_t* plural;
        std::vector<FileType*> members;
    };
    // The Drop group holds the eight track types followed by the built-in directory type.
    std::vector<FileType*> drop = {t(5), t(6), t(9), t(7), t(8), t(10), t(11), t(12),
                                   FTR::builtinType(KRN::kFileTypeDirectory)};
    const GroupRow groupRows[] = {
        {CFT::kSlotDrop, u"Drop", u"Drop", drop},
        {CFT::kSlotTracks, u"Track", u"Tracks", {t(5), t(6), t(9), t(7), t(8), t(10), t(11), t(12)}},
        {CFT::kSlotPlaylists, u"Playlist", u"Playlists", {t(14), t(15), t(17)}},
        {CFT::kSlotSvlGroup, u"SVL Solvane Playlist", u"SVL Solvane Playlists", {t(14)}},
        {CFT::kSlotSvzGroup, u"SVZ Solvane Mix", u"SVZ Solvane Mixes", {t(17)}},
        {CFT::kSlotSvtGroup, u"SVT Solvane Controller Setting", u"SVT Solvane Controller Settings", {t(19)}},
        {CFT::kSlotSvhGroup, u"Solvane Settings Information", u"Solvane Settings Information", {t(26)}},
        {CFT::kSlotPictures, u"Pictures", u"Pictures", {t(29), t(28), t(30)}},
    };
    for (const GroupRow& row : groupRows) {
        SCOPED_TRACE(row.slot);
        const FileTypeGroup* g = table_->group(row.slot);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(table_->type(row.slot), nullptr);
        EXPECT_EQ(g->singular, row.singular);
        EXPECT_EQ(g->plural, row.plural);
        EXPECT_EQ(membersOf(g), row.members);
    }

    // Nothing else: 19 types, and their 19 own groups plus the 8 groups above.
    EXPECT_EQ(FTR::typeCount(), types_ + 19);
    // 19 own groups plus 8 named groups gives 27 new groups.
    EXPECT_EQ(FTR::groupCount(), groups_ + 19 + 8);
    // Negative, unused and out-of-range slots give null from both lookups.
    for (int slot : {-1, 0, 1, 2, 32, 1000}) {
        EXPECT_EQ(table_->type(slot), nullptr);
        EXPECT_EQ(table_->group(slot), nullptr);
    }
}

TEST_F(ContentFileTypesTest, FilesGetTheirTypesIgnoringCase) {
    // Extensions match regardless of case, both through FileName and through findByExtension.
    const std::pair<const char16_t*, int> table[] = {
        {u"x.M4A", CFT::kSlotMp4}, {u"x.mp4", CFT::kSlotMp4},  {u"x.m4a", CFT::kSlotMp4},
        {u"x.MP3", CFT::kSlotMp3}, {u"x.Mp3", CFT::kSlotMp3},  {u"x.flac", CFT::kSlotFlac},
        {u"x.svh", CFT::kSlotSvh}, {u"x.jpeg", CFT::kSlotJpeg}, {u"x.JPG", CFT::kSlotJpg},
        {u"x.wav", CFT::kSlotWav}, {u"x.AIF", CFT::kSlotAiff}, {u"x.aiff", CFT::kSlotAiff},
        {u"x.OGG", CFT::kSlotOgg}, {u"x.svl", CFT::kSlotSvl},  {u"x.str", CFT::kSlotStripeFile},
        {u"x.XML", CFT::kSlotXml}, {u"x.cda", CFT::kSlotCda},  {u"x.wma", CFT::kSlotWma},
    };
    for (const auto& [name, slot] : table) {
        // Narrows each char16_t to char, for the failure message only; this is enough for these
        // ASCII names.
        const std::string narrow(name, name + std::char_traits<char16_t>::length(name));
        EXPECT_EQ(typeOfFile(name), table_->type(slot)) << narrow;
        // substr(2) drops the "x." prefix, leaving only the extension.
        EXPECT_EQ(FTR::findByExtension(WString(name).substr(2)), table_->type(slot)) << narrow;
    }
    // jpeg and jpg are two separate types, yet both belong to Pictures.
    EXPECT_NE(table_->type(CFT::kSlotJpeg), table_->type(CFT::kSlotJpg));
    EXPECT_TRUE(FTR::isTypeInGroup(table_->type(CFT::kSlotJpeg), table_->group(CFT::kSlotPictures)));
    EXPECT_TRUE(FTR::isTypeInGroup(table_->type(CFT::kSlotJpg), table_->group(CFT::kSlotPictures)));
    // Not a registered extension of the table.
    EXPECT_EQ(FTR::findByExtension(u"m4b"), FTR::builtinType(KRN::kFileTypeAllFiles));
}

TEST_F(ContentFileTypesTest, UndoneOnDestructionAndHandsOverTheStripeType) {
    // Registering the table hands the stripe-file type to AnalysisFileStore.
    EXPECT_EQ(DB::AnalysisFileStore::sideFileType(), table_->type(CFT::kSlotStripeFile));
    // A second registration would lose the first batch's mark.
    const KRN::RegistrationMark mark = table_->mark();
    // A second registerAll still reports success but opens no new batch: the mark and the type
    // count stay as they were.
    EXPECT_TRUE(table_->registerAll());
    EXPECT_EQ(table_->mark(), mark);
    EXPECT_EQ(FTR::typeCount(), types_ + 19);

    table_.reset();
    EXPECT_EQ(CFT::instance(), nullptr);
    // Destruction clears the handed-over side-file type too. Only the table's own registrations
    // go; the built-in WAV stays findable.
    EXPECT_EQ(DB::AnalysisFileStore::sideFileType(), nullptr);
    EXPECT_EQ(FTR::findByExtension(u"mp3"), FTR::builtinType(KRN::kFileTypeAllFiles));
    EXPECT_EQ(typeOfFile(u"x.mp3"), nullptr);   // "All Files" is not stored on a name
    EXPECT_EQ(FTR::findByExtension(u"wav"), FTR::builtinType(KRN::kFileTypeWav));
    EXPECT_EQ(FTR::typeCount(), types_);
}

// While another batch is open the table registers nothing into it.
TEST_F(ContentFileTypesTest, RefusedRegistrationLeavesSlotsEmpty) {
    // The fixture's table is destroyed first so that a foreign batch can be the open one.
    table_.reset();
    const KRN::RegistrationMark other = FTR::beginRegistration();
    ASSERT_GE(other.level, 0);
    {
        CFT second;
        // The table reports success yet gets an empty mark, fills no slot and registers no type.
        EXPECT_TRUE(second.registerAll());
        EXPECT_EQ(second.mark(), KRN::RegistrationMark());
        for (int slot = CFT::kSlotDrop; slot < CFT::kSlotCount; ++slot) {
            // Skipped because these slots may hold built-in types no matter how registration went.
            if (slot == CFT::kSlotWav || slot == CFT::kSlotAiff) continue;
            EXPECT_EQ(second.type(slot), nullptr) << slot;
            EXPECT_EQ(second.group(slot), nullptr) << slot;
        }
        EXPECT_EQ(FTR::typeCount(), types_);
        EXPECT_EQ(DB::AnalysisFileStore::sideFileType(), nullptr);
    }
    // The foreign batch is ended and unregistered so that TearDown's counts match again.
    FTR::endRegistration(other);
    FTR::unregister(other);
    EXPECT_EQ(FTR::typeCount(), types_);
}

}  // namespace
}  // namespace HV::DB
