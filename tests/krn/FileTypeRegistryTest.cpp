/*
 * Checks the file-type registry: the built-in types and their groups, extension lookup, and batch
 * registration. Extension lookup ignores case and needs an exact match. An unknown extension gives
 * the all-files type, and an extension registered more than once gives null. Types and groups are
 * added only inside a batch opened by beginRegistration and closed by endRegistration. A
 * RegistrationMark holds the batch level and the type and group counts when the batch began, and
 * unregister undoes only the latest closed batch whose mark matches exactly. The first fixture
 * checks that each test undid its batches; the lifecycle fixture stops and restarts the registry
 * and then restores its running state.
 */
#include "krn/FileTypeRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "common/Libraries.h"

namespace HV::KRN {
namespace {

namespace FTR = FileTypeRegistry;

// Each built-in type has its own group, and init makes four more groups on top of those.
constexpr std::size_t kBuiltinGroupCount = kBuiltinFileTypeCount + 4;

// beginRegistration returns {-1, -1, -1} when it refuses to open a batch.
bool isNoMark(const RegistrationMark& m) { return m == RegistrationMark{-1, -1, -1}; }

// Starts the registry for the test and checks that the test undid its own
// batches; a registry that was not running before is shut down again.
class FileTypeRegistryTest : public ::testing::Test {
protected:
    // The counts taken here let TearDown check that the test removed everything it registered.
    void SetUp() override {
        ASSERT_TRUE(fileTypes_.running());
        types_ = FTR::typeCount();
        groups_ = FTR::groupCount();
    }
    void TearDown() override {
        EXPECT_EQ(FTR::typeCount(), types_);
        EXPECT_EQ(FTR::groupCount(), groups_);
    }

private:
    libraries::FileTypeScope fileTypes_;
    std::size_t types_ = 0;
    std::size_t groups_ = 0;
};

TEST_F(FileTypeRegistryTest, BuiltinTypesAndGroups) {
    struct Entry {
        const char16_t* singular;
        const char16_t* plural;
        std::vector<WString> extensions;
    };
    // The table is indexed like builtinType, so row i describes built-in type i.
    const Entry want[kBuiltinFileTypeCount] = {
        {u"Unknown", u"All Files", {u"*"}},
        {u"Directory", u"Directories", {u"*"}},
        {u"Volume", u"Volumes", {u"*"}},
        {u"WAV File", u"WAV Files", {u"wav"}},
        {u"AIFF File", u"AIFF Files", {u"aif", u"aiff"}},
        {u"SD2 File", u"SD2 Files", {u"sd2"}},
        {u"MIDI File", u"MIDI Files", {u"mid"}},
        {u"Executable File", u"Executable Files", {u"exe", u"com"}},
        {u"Dynamic Link Library", u"Dynamic Link Libraries", {u"dll"}},
        {u"GIF File", u"GIF Files", {u"gif"}},
        {u"Bitmap File", u"Bitmap Files", {u"bmp"}},
        {u"Picture File", u"Picture Files", {u"pic"}},
        {u"True Type Font", u"True Type Font", {u"ttf"}},
    };
    ASSERT_EQ(FTR::typeCount(), static_cast<std::size_t>(kBuiltinFileTypeCount));
    EXPECT_EQ(FTR::groupCount(), kBuiltinGroupCount);
    for (int i = 0; i < kBuiltinFileTypeCount; ++i) {
        SCOPED_TRACE(i);
        const FileType* t = FTR::builtinType(i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->singular, want[i].singular);
        EXPECT_EQ(t->plural, want[i].plural);
        EXPECT_EQ(t->extensions, want[i].extensions);
        // Each type has its own group of the same names, with itself as the only member.
        ASSERT_NE(t->ownGroup, nullptr);
        EXPECT_EQ(t->ownGroup->singular, t->singular);
        EXPECT_EQ(t->ownGroup->plural, t->plural);
        ASSERT_EQ(t->ownGroup->members.size(), 1u);
        EXPECT_EQ(t->ownGroup->members[0], t);
        // No two built-in indices return the same type.
        for (int j = 0; j < i; ++j) EXPECT_NE(FTR::builtinType(j), t);
    }
    // Indices outside 0 .. kBuiltinFileTypeCount - 1 return null.
    EXPECT_EQ(FTR::builtinType(-1), nullptr);
    EXPECT_EQ(FTR::builtinType(kBuiltinFileTypeCount), nullptr);

    FileTypeGroup* all = FTR::allFilesGroup();
    // The all-files group is the Unknown type's own group, and groupOrAll falls back to it only
    // for a null group.
    EXPECT_EQ(all, FTR::builtinType(kFileTypeAllFiles)->ownGroup);
    EXPECT_EQ(FTR::groupOrAll(nullptr), all);
    FileTypeGroup* wavGroup = FTR::builtinType(kFileTypeWav)->ownGroup;
    EXPECT_EQ(FTR::groupOrAll(wavGroup), wavGroup);

    // init again changes nothing.
    EXPECT_TRUE(FTR::init());
    EXPECT_EQ(FTR::typeCount(), static_cast<std::size_t>(kBuiltinFileTypeCount));
    EXPECT_EQ(FTR::groupCount(), kBuiltinGroupCount);
}

TEST_F(FileTypeRegistryTest, LookupByExtension) {
    FileType* const all = FTR::builtinType(kFileTypeAllFiles);
    struct Case {
        WString extension;
        FileType* type;
    };
    // Lookup gives null only when the extension is ambiguous; any other miss falls back to the
    // all-files type.
    const Case cases[] = {
        {u"WAV", FTR::builtinType(kFileTypeWav)},
        {u"wav", FTR::builtinType(kFileTypeWav)},
        {u"wAv", FTR::builtinType(kFileTypeWav)},
        {u"aiff", FTR::builtinType(kFileTypeAiff)},
        {u"AIF", FTR::builtinType(kFileTypeAiff)},
        {u"MID", FTR::builtinType(kFileTypeMidi)},
        {u"Com", FTR::builtinType(kFileTypeExecutable)},
        {u"mp3", all},
        {u"wa", all},     // no prefix match
        {u"wavx", all},
        {u".wav", all},   // extensions are given without their dot
        {u"", all},
        {u"*", nullptr},  // three built-in types carry it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension.begin(), c.extension.end()));
        EXPECT_EQ(FTR::findByExtension(c.extension), c.type);
    }
}

TEST_F(FileTypeRegistryTest, SecondRegistrationOfAnExtensionIsAmbiguous) {
    FileType* const wav = FTR::builtinType(kFileTypeWav);
    const RegistrationMark mark = FTR::beginRegistration();
    ASSERT_FALSE(isNoMark(mark));
    // "WAV" now belongs to two types, so lookup of any case of "wav" becomes ambiguous.
    FileType* other = FTR::addType(u"Other WAV", u"Other WAVs", u"WAV", 0);
    ASSERT_NE(other, nullptr);
    FileType* twice = FTR::addType(u"Twice", u"Twices", u"xyz", 0);
    ASSERT_NE(twice, nullptr);
    // Adding "XYZ" again to the type that already has "xyz" also counts as a second registration,
    // so "xyz" becomes ambiguous.
    FTR::addExtension(u"XYZ", twice);
    FileType* unique = FTR::addType(u"Unique", u"Uniques", u"abc", 0);
    FTR::endRegistration(mark);

    EXPECT_EQ(FTR::findByExtension(u"wav"), nullptr);
    EXPECT_EQ(FTR::findByExtension(u"WAV"), nullptr);
    EXPECT_EQ(FTR::findByExtension(u"xyz"), nullptr);
    EXPECT_EQ(FTR::findByExtension(u"ABC"), unique);
    EXPECT_EQ(FTR::findByExtension(u"aiff"), FTR::builtinType(kFileTypeAiff));

    // Undoing the batch removes the extra registrations: "wav" maps to the built-in type again,
    // and "abc" falls back to all-files.
    FTR::unregister(mark);
    EXPECT_EQ(FTR::findByExtension(u"wav"), wav);
    EXPECT_EQ(FTR::findByExtension(u"abc"), FTR::builtinType(kFileTypeAllFiles));
}

TEST_F(FileTypeRegistryTest, BatchesOpenAndClose) {
    // The counts are cast to std::int32_t so they can be compared with the fields of
    // RegistrationMark.
    const std::int32_t types = static_cast<std::int32_t>(FTR::typeCount());
    const std::int32_t groups = static_cast<std::int32_t>(FTR::groupCount());

    // Outside a batch nothing is added.
    EXPECT_EQ(FTR::addGroup(u"G", u"Gs"), nullptr);
    EXPECT_EQ(FTR::addType(u"T", u"Ts", u"t", 0), nullptr);
    EXPECT_EQ(FTR::addTypeInGroup(u"T", u"Ts", u"t", 0, FTR::allFilesGroup()), nullptr);
    EXPECT_EQ(FTR::typeCount(), static_cast<std::size_t>(types));
    EXPECT_EQ(FTR::groupCount(), static_cast<std::size_t>(groups));

    const RegistrationMark mark = FTR::beginRegistration();
    // The new mark is one level above the built-in batch and holds the current counts. A second
    // begin while a batch is open is refused.
    EXPECT_EQ(mark, (RegistrationMark{FTR::builtinMark().level + 1, types, groups}));
    EXPECT_TRUE(isNoMark(FTR::beginRegistration()));

    FileTypeGroup* group = FTR::addGroup(u"My Group", u"My Groups");
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->members.empty());

    // A mark that is not the open batch's does not close it.
    FTR::endRegistration(RegistrationMark{-1, -1, -1});
    FTR::endRegistration(RegistrationMark{mark.level, mark.types + 1, mark.groups});
    FTR::endRegistration(RegistrationMark{mark.level + 1, mark.types, mark.groups});
    FileType* inGroup = FTR::addTypeInGroup(u"Mine", u"Mine", u"mine", 0x4D494E45, group);
    ASSERT_NE(inGroup, nullptr);
    EXPECT_EQ(FTR::typeCount(), static_cast<std::size_t>(types) + 1);
    // addTypeInGroup adds one type plus that type's own group, so the group count is up by two,
    // counting "My Group".
    EXPECT_EQ(FTR::groupCount(), static_cast<std::size_t>(groups) + 2);

    EXPECT_TRUE(FTR::isTypeInGroup(inGroup, group));
    EXPECT_TRUE(FTR::isTypeInGroup(inGroup, inGroup->ownGroup));
    EXPECT_EQ(inGroup->extensions, std::vector<WString>{u"mine"});
    // A new type joins only its own group and the group it was given, not the all-files group.
    EXPECT_FALSE(FTR::isTypeInGroup(inGroup, FTR::groupOrAll(nullptr)));
    EXPECT_TRUE(FTR::isTypeInGroup(FTR::builtinType(kFileTypeAllFiles), FTR::groupOrAll(nullptr)));
    EXPECT_FALSE(FTR::isTypeInGroup(FTR::builtinType(kFileTypeWav), group));
    EXPECT_FALSE(FTR::isTypeInGroup(inGroup, nullptr));
    EXPECT_FALSE(FTR::isTypeInGroup(nullptr, group));

    // Unregistering an open batch is refused.
    FTR::unregister(mark);
    EXPECT_EQ(FTR::typeCount(), static_cast<std::size_t>(types) + 1);

    FTR::endRegistration(mark);
    // After endRegistration, nothing more can be added under that mark.
    EXPECT_EQ(FTR::addGroup(u"Late", u"Lates"), nullptr);
    // Extensions and memberships need no batch.
    FTR::addExtension(u"mine2", inGroup);
    EXPECT_EQ(FTR::findByExtension(u"MINE2"), inGroup);
    FTR::addTypeToGroup(FTR::builtinType(kFileTypeWav), group);
    EXPECT_TRUE(FTR::isTypeInGroup(FTR::builtinType(kFileTypeWav), group));

    // Undoing the batch also removes the later extension "mine2" and the type's groups, bringing
    // the counts back to their start.
    FTR::unregister(mark);
    EXPECT_EQ(FTR::typeCount(), static_cast<std::size_t>(types));
    EXPECT_EQ(FTR::groupCount(), static_cast<std::size_t>(groups));
    EXPECT_EQ(FTR::findByExtension(u"mine"), FTR::builtinType(kFileTypeAllFiles));

    // The level is free again.
    const RegistrationMark again = FTR::beginRegistration();
    // The same level and counts are free again, so the new mark equals the old one.
    EXPECT_EQ(again, mark);
    FTR::endRegistration(again);
    FTR::unregister(again);
}

TEST_F(FileTypeRegistryTest, BatchesAreUndoneLastFirst) {
    const std::size_t types = FTR::typeCount();
    const std::size_t groups = FTR::groupCount();

    const RegistrationMark first = FTR::beginRegistration();
    FTR::addType(u"First", u"Firsts", u"one", 0);
    FTR::endRegistration(first);
    const RegistrationMark second = FTR::beginRegistration();
    ASSERT_EQ(second.level, first.level + 1);
    FTR::addType(u"Second", u"Seconds", u"two", 0);
    FTR::addGroup(u"Extra", u"Extras");
    FTR::endRegistration(second);
    ASSERT_EQ(FTR::typeCount(), types + 2);
    // The three new groups are First's own group, Second's own group and "Extra".
    ASSERT_EQ(FTR::groupCount(), groups + 3);

    // Only the latest batch can go; marks that do not fit are ignored.
    const RegistrationMark refused[] = {
        FTR::builtinMark(),
        first,
        RegistrationMark{-1, -1, -1},
        RegistrationMark{second.level, -1, second.groups},
        RegistrationMark{second.level, second.types, -1},
        RegistrationMark{second.level, 1000, second.groups},
        RegistrationMark{second.level + 1, second.types, second.groups},
    };
    for (const RegistrationMark& m : refused) {
        SCOPED_TRACE(testing::Message() << m.level << "," << m.types << "," << m.groups);
        FTR::unregister(m);
        EXPECT_EQ(FTR::typeCount(), types + 2);
        EXPECT_EQ(FTR::groupCount(), groups + 3);
        // "wav" still maps to one real type and does not fall back to all-files, so no refused
        // mark removed anything.
        EXPECT_NE(FTR::findByExtension(u"wav"), nullptr);
        EXPECT_NE(FTR::findByExtension(u"wav"), FTR::builtinType(kFileTypeAllFiles));
    }

    FTR::unregister(second);
    EXPECT_EQ(FTR::typeCount(), types + 1);
    // Only First's own group is left.
    EXPECT_EQ(FTR::groupCount(), groups + 1);
    EXPECT_EQ(FTR::findByExtension(u"two"), FTR::builtinType(kFileTypeAllFiles));
    EXPECT_NE(FTR::findByExtension(u"one"), FTR::builtinType(kFileTypeAllFiles));
    // After its removal, "second" no longer matches the latest batch, so this call changes
    // nothing.
    FTR::unregister(second);  // already gone
    EXPECT_EQ(FTR::typeCount(), types + 1);

    FTR::unregister(first);
    EXPECT_EQ(FTR::typeCount(), types);
    EXPECT_EQ(FTR::groupCount(), groups);
}

// A later batch's type put into an earlier group must not stay there as a
// dangling handle once that batch is undone.
TEST_F(FileTypeRegistryTest, UnregisterDropsItsTypesFromEarlierGroups) {
    FileTypeGroup* wavGroup = FTR::builtinType(kFileTypeWav)->ownGroup;
    const RegistrationMark mark = FTR::beginRegistration();
    // The late type joins the built-in WAV type's own group, so unregister must also remove it
    // from that group's member list.
    FileType* late = FTR::addTypeInGroup(u"Late", u"Lates", u"late", 0, wavGroup);
    FTR::endRegistration(mark);
    ASSERT_EQ(wavGroup->members.size(), 2u);
    FTR::unregister(mark);
    ASSERT_EQ(wavGroup->members.size(), 1u);
    EXPECT_EQ(wavGroup->members[0], FTR::builtinType(kFileTypeWav));
    EXPECT_FALSE(FTR::isTypeInGroup(late, wavGroup));
}

// Stops and starts the registry as the test pleases, and leaves it as it was
// found: running (with only the built-in types) or not.
class FileTypeRegistryLifecycle : public ::testing::Test {
protected:
    // shutdown comes first so that init starts from empty lists and leaves only the built-in
    // types.
    void TearDown() override {
        FTR::shutdown();
        if (wasRunning_) FTR::init();
    }

private:
    // This is read when the fixture is constructed, before the test body stops or starts the
    // registry.
    const bool wasRunning_ = FTR::isInitialised();
};

TEST_F(FileTypeRegistryLifecycle, ShutdownFreesAndInitStartsAgain) {
    FTR::init();

    // A program batch still registered at shutdown goes too.
    const RegistrationMark program = FTR::beginRegistration();
    FTR::addType(u"Program", u"Programs", u"prg", 0);
    FTR::endRegistration(program);

    FTR::shutdown();
    EXPECT_FALSE(FTR::isInitialised());
    // After shutdown, every list is empty and every lookup returns null, including the built-in
    // mark.
    EXPECT_EQ(FTR::typeCount(), 0u);
    EXPECT_EQ(FTR::groupCount(), 0u);
    EXPECT_EQ(FTR::builtinType(kFileTypeWav), nullptr);
    EXPECT_EQ(FTR::allFilesGroup(), nullptr);
    EXPECT_EQ(FTR::groupOrAll(nullptr), nullptr);
    EXPECT_EQ(FTR::findByExtension(u"wav"), nullptr);
    EXPECT_TRUE(isNoMark(FTR::builtinMark()));
    // Nothing registers before init.
    EXPECT_TRUE(isNoMark(FTR::beginRegistration()));
    EXPECT_EQ(FTR::addGroup(u"G", u"Gs"), nullptr);
    // Calling shutdown on a registry that is not running does no harm.
    FTR::shutdown();  // a second shutdown is harmless

    ASSERT_TRUE(FTR::init());
    EXPECT_TRUE(FTR::isInitialised());
    EXPECT_EQ(FTR::typeCount(), static_cast<std::size_t>(kBuiltinFileTypeCount));
    EXPECT_EQ(FTR::groupCount(), kBuiltinGroupCount);
    EXPECT_EQ(FTR::findByExtension(u"wav"), FTR::builtinType(kFileTypeWav));
    // The built-in batch is level 0 and began with empty lists, so its mark is {0, 0, 0}.
    EXPECT_EQ(FTR::builtinMark(), (RegistrationMark{0, 0, 0}));
    const RegistrationMark next = FTR::beginRegistration();
    EXPECT_EQ(next.level, 1);
    FTR::endRegistration(next);
    FTR::unregister(next);

    // Undoing the built-in batch by its mark empties the lists.
    FTR::unregister(FTR::builtinMark());
    EXPECT_EQ(FTR::typeCount(), 0u);
    EXPECT_EQ(FTR::builtinType(kFileTypeAllFiles), nullptr);
    EXPECT_EQ(FTR::findByExtension(u"wav"), nullptr);
}

}  // namespace
}  // namespace HV::KRN
