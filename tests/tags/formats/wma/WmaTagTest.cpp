// WMA tags on files ffmpeg encodes and on the committed fixtures of ffmpeg
// and mutagen: the header attributes read into the track by their rules, a
// write that another reader (mutagen) sees, that keeps the audio and every
// object behind the header, and that changes only what changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Capture.h"
#include "common/Command.h"
#include "common/Scratch.h"
#include "platform/asf/AsfHeaderEditor.h"
#include "tags/formats/wma/AsfLayoutCheck.h"
#include "tags/formats/wma/WMATag.h"
#include "tags/TagFileTest.h"

namespace HV::DB {
namespace {

using KRN::WString;
using PAL::AsfAttribute;
using PAL::AsfHeaderEditor;

// An ASF file taken apart: its top-level objects (each a GUID, a 64-bit
// little-endian size and the payload), then the bytes behind the last.
struct AsfParts {
    std::vector<std::string> objects;
    std::string tail;

    static AsfParts of(const std::string& file) {
        AsfParts parts;
        std::size_t at = 0;
        while (file.size() - at >= 24) {
            std::uint64_t size = 0;
            for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(file[at + 16 + static_cast<std::size_t>(i)]);
            if (size < 24 || size > file.size() - at) break;
            parts.objects.push_back(file.substr(at, size));
            at += size;
        }
        parts.tail = file.substr(at);
        return parts;
    }
    // An object of the GUID (16 bytes) around the payload.
    static std::string object(const std::string& guid, const std::string& payload) {
        std::string out = guid;
        const std::uint64_t size = 24 + payload.size();
        for (int i = 0; i < 8; ++i) out += static_cast<char>(size >> (8 * i));
        return out + payload;
    }
    std::string bytes() const {
        std::string out;
        for (const std::string& o : objects) out += o;
        return out + tail;
    }
};

AsfParts changed(const AsfParts& parts, const std::function<void(AsfParts&)>& change) {
    AsfParts copy = parts;
    change(copy);
    return copy;
}

// The header object with more bytes in it.
void growHeader(AsfParts& f) {
    std::string& header = f.objects.front();
    f.objects.front() = AsfParts::object(header.substr(0, 16), header.substr(24) + std::string(8, '\0'));
}

class WmaTagTest : public TagFileTest {
protected:
    // A WMA file of 2.5 s made by ffmpeg, with a title and an album.
    std::string encoded(const std::string& name) {
        const std::string path = folder_.native(name);
        const command::Result made = command::run(
            "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=2.5 -c:a wmav2 -b:a 32k "
            "-metadata title=Original -metadata album=Album " + command::quote(path) + " 2>&1");
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return path;
    }
    // Edits the file's header with the editor and saves it in place.
    static void editFile(const std::string& path, const std::function<void(AsfHeaderEditor&)>& change) {
        const std::string bytes = scratch::readBytes(path);
        AsfHeaderEditor editor;
        ASSERT_TRUE(editor.open(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
        change(editor);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(editor.save(out));
        scratch::writeBytes(path, std::string(out.begin(), out.end()));
    }
    static audio::FrameDump attributes(const std::string& path) {
        return audio::dumpOf((std::filesystem::path(__FILE__).parent_path() / "wma_attributes.py").string(), path);
    }
};

TEST_F(WmaTagTest, AttributesAreReadByTheirRules) {
    struct Row {
        const char* what;
        std::function<void(AsfHeaderEditor&)> change;
        std::function<void(const ContentEntryTrack&)> expect;
    };
    const auto text = [](const char16_t* name, const char16_t* value) {
        return [=](AsfHeaderEditor& e) { ASSERT_TRUE(e.add(name, AsfAttribute::text(value))); };
    };
    const std::vector<Row> rows = {
        {"texts, year, track number; the play time from the duration",
         [&](AsfHeaderEditor& e) {
             text(u"Author", u"Artist")(e);
             text(u"WM/Genre", u"Techno")(e);
             text(u"WM/Publisher", u"Label")(e);
             text(u"WM/InitialKey", u"Am")(e);
             text(u"WM/Producer", u"Producer")(e);
             text(u"WM/Year", u"2009")(e);
             text(u"WM/TrackNumber", u"7")(e);
         },
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getTitle(), u"Original");
             EXPECT_EQ(t.getAlbum(), u"Album");
             EXPECT_EQ(t.getArtist(), u"Artist");
             EXPECT_EQ(t.getGenre(), u"Techno");
             EXPECT_EQ(t.getLabel(), u"Label");
             EXPECT_EQ(t.getKey(), u"Am");
             EXPECT_EQ(t.getProducer(), u"Producer");
             EXPECT_EQ(t.getReleaseDatePacked(), packDate(2009, 1, 1));
             EXPECT_EQ(t.getTrackNumber(), 7);
             EXPECT_EQ(t.getPlaytime(), 2);
             EXPECT_GT(t.getBitrate(), 0);
         }},
        {"a BPM above 200 is tenths", text(u"WM/BeatsPerMinute", u"1280"),
         [](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getBpm(), 128.0f);
             EXPECT_EQ(t.getBpmQuality(), 1.0f);
         }},
        {"a BPM of 95", text(u"WM/BeatsPerMinute", u"95"), [](const ContentEntryTrack& t) { EXPECT_EQ(t.getBpm(), 95.0f); }},
        {"a BPM of 0 leaves the BPM", text(u"WM/BeatsPerMinute", u"0"),
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getBpm(), 111.0f); }},
        {"a rating of 99", [](AsfHeaderEditor& e) { ASSERT_TRUE(e.add(u"WM/SharedUserRating", AsfAttribute::dword(99))); },
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getRanking(), 99); }},
        {"a rating above 255 is none",
         [](AsfHeaderEditor& e) { ASSERT_TRUE(e.add(u"WM/SharedUserRating", AsfAttribute::dword(300))); },
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getRanking(), 5); }},
        {"an attribute of another type is none", [](AsfHeaderEditor& e) { ASSERT_TRUE(e.add(u"WM/Genre", AsfAttribute::dword(3))); },
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getGenre(), u"Kept"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = encoded("read.wma");
        editFile(path, row.change);
        ContentEntryTrackRef track = trackFor(path);
        track->setBpm(111.0f);
        track->setRanking(5);
        track->setGenre(u"Kept");
        ASSERT_EQ(read(track), kTagResultOk);
        row.expect(*track);
        std::filesystem::remove(path);
    }
}

TEST_F(WmaTagTest, AWriteChangesOnlyWhatChanged) {
    const std::string path = encoded("changed.wma");
    editFile(path, [](AsfHeaderEditor& e) {
        ASSERT_TRUE(e.add(u"WM/Genre", AsfAttribute::text(u"First")));
        ASSERT_TRUE(e.add(u"WM/Genre", AsfAttribute::text(u"Second")));
        ASSERT_TRUE(e.add(u"WM/SharedUserRating", AsfAttribute::dword(42)));
        ASSERT_TRUE(e.add(u"WM/Composer", AsfAttribute::text(u"Another program's")));
    });
    ContentEntryTrackRef track = readFresh(path);
    // The first of the name, in the order the header holds them.
    ASSERT_TRUE(track->getGenre() == u"First" || track->getGenre() == u"Second");
    const std::string other = track->getGenre() == u"First" ? "Second" : "First";
    track->setGenre(u"Changed");
    track->setAlbum(WString());
    track->setRanking(-1);
    ASSERT_EQ(write(track), kTagResultOk);
    const audio::FrameDump seen = attributes(path);
    const auto genres = seen.equal_range("WM/Genre");
    std::vector<std::string> values;
    for (auto it = genres.first; it != genres.second; ++it) values.push_back(it->second);
    EXPECT_EQ(values, (std::vector<std::string>{"Changed", other}));
    EXPECT_EQ(seen.count("WM/AlbumTitle"), 0u);
    EXPECT_EQ(audio::only(seen, "WM/SharedUserRating"), "42");
    EXPECT_EQ(audio::only(seen, "WM/Composer"), "Another program's");

    // Without the container: both of ours go.
    ContentEntryTrackRef back = readFresh(path);
    AudioId id{};
    id[3] = 1;
    back->setAudioId(id);
    ASSERT_EQ(write(back), kTagResultOk);
    EXPECT_EQ(attributes(path).count("SolvaneID"), 1u);
    ASSERT_EQ(write(back, kTagWriteFields), kTagResultOk);
    const audio::FrameDump without = attributes(path);
    EXPECT_EQ(without.count("SolvaneID"), 0u);
    EXPECT_EQ(without.count("SolvaneBinaryContainer"), 0u);
}

// The committed fixtures (tools/make-flac-wma-fixtures.py), a row each.
const std::vector<CommittedFixture> kWmaFixtures = {
    {"ffmpeg-wmav2.wma", u"FFmpeg WMA Title", u"FFmpeg WMA Artist", u"", u"", 0.0f, {"title"}},
    {"mutagen-attributes.wma", u"FFmpeg WMA Title", u"FFmpeg WMA Artist", u"Mutagen Album", u"Deep House", 126.5f,
     {"title", "WM/Picture", "WM/Mood", "OtherTagger/PlayCount", "OtherTagger/Data", "OtherTagger/StreamNote",
      "WM/Lyrics"}},
};

// Every fixture: the attributes and the first picture read; a write that
// mutagen sees, that keeps the samples and other programs' attributes;
// read -> write -> read the same, the audio id too; a second write leaves
// the file.
TEST_F(WmaTagTest, CommittedFixturesReadAndWrite) {
    forEachFixture("wma", ".wma", kWmaFixtures, [&](const CommittedFixture& fixture, const std::string& path) {
        const audio::FrameDump before = attributes(path);
        const std::vector<std::string> pictures = audio::valuesOf(before, "PICTURE");
        AudioId id{};
        id[0] = 0x5A;
        id[200] = 0xC3;
        ContentEntryTrackRef track =
            writeFilled(path, fixture, pictures.empty() ? std::string() : audio::unhex(pictures.front()), &id);

        const audio::FrameDump after = attributes(path);
        const std::pair<const char*, std::string> fields[] = {
            {"Title", "T\u00edtulo \u2603"}, {"Author", "Artist"}, {"WM/AlbumTitle", "Album"},
            {"WM/Genre", "Deep House"}, {"WM/Publisher", "Label"}, {"Description", "A comment"},
            {"WM/BeatsPerMinute", "128"}, {"WM/Year", "2009"}, {"WM/TrackNumber", "3"},
            {"WM/SharedUserRating", "204"},
            {"SolvaneID", audio::hex(std::string(id.begin(), id.end()))},
            {"SolvaneBinaryContainer", audio::hex(container(track) + std::string(512, '\0'))},
        };
        // The first attribute of the name takes the value, or a new one;
        // further ones stay (ffmpeg's file also has an "Author" attribute
        // beside the content description's).
        for (const auto& field : fields) {
            std::vector<std::string> expected = audio::valuesOf(before, field.first);
            if (expected.empty()) expected.emplace_back();
            expected.front() = field.second;
            EXPECT_EQ(audio::valuesOf(after, field.first), expected) << field.first;
        }
        expectKept(before, after, fixture.kept);
        expectReadsBackAsWritten(track, path);
        EXPECT_EQ(readFresh(path)->getAudioId(), id);
    });
}

// Every fixture: a write that changes no value of the tags (only the
// container is new) keeps every attribute and picture mutagen reads, and the
// samples.
TEST_F(WmaTagTest, AWriteOfUnchangedValuesKeepsEverythingElse) {
    forEachFixture("wma", ".wma", kWmaFixtures, [&](const CommittedFixture&, const std::string& path) {
        const audio::FrameDump after =
            expectContainerWriteKeepsTheRest(path, attributes, [](const std::string& key, const std::string&) {
                return key == "SolvaneBinaryContainer" || key == "SolvaneID";
            });
        EXPECT_EQ(after.count("SolvaneBinaryContainer"), 1u);
    });
}

// The layout check on plans made by hand: only the header object may
// change.
TEST_F(WmaTagTest, TheLayoutCheckRefusesAnyOtherChange) {
    AsfParts file = AsfParts::of(scratch::readBytes(audio::fixture("wma/ffmpeg-wmav2.wma")));
    ASSERT_EQ(file.objects.size(), 2u);  // the header and the data object
    // An index object behind the audio, and bytes behind that.
    file.objects.push_back(AsfParts::object(std::string(16, '\x90'), "index entries"));
    file.tail = "tail";
    const std::string behind = "an object behind the ASF header would change";
    const auto row = [&](const char* what, const std::function<void(AsfParts&)>& change, const std::string& why) {
        return LayoutRow{what, changed(file, change).bytes(), why};
    };
    const std::vector<LayoutRow> rows = {
        row("the same file", [](AsfParts&) {}, ""),
        row("a byte of the header", [](AsfParts& f) { f.objects[0][100] ^= 1; }, ""),
        row("a larger header", growHeader, ""),
        row("a byte of the audio", [](AsfParts& f) { f.objects[1][1000] ^= 1; }, behind),
        row("the index dropped", [](AsfParts& f) { f.objects.pop_back(); }, behind),
        row("the index in front of the audio", [](AsfParts& f) { std::swap(f.objects[1], f.objects[2]); }, behind),
        row("a byte behind the last object", [](AsfParts& f) { f.tail = "tall"; }, behind),
        row("the bytes behind the last object dropped", [](AsfParts& f) { f.tail.clear(); }, behind),
        row("no header", [](AsfParts& f) { f.objects[0][0] ^= 1; }, "no ASF header object first"),
    };
    expectLayoutRows(AsfLayoutCheck(), file.bytes(), rows);
}

// The plan's own check of what the header editor saved: the header may
// change, the bytes behind it may not.
TEST(AsfSaving, OnlyTheHeaderMayChange) {
    const std::string bytes = scratch::readBytes(audio::fixture("wma/ffmpeg-wmav2.wma"));
    const AsfParts file = AsfParts::of(bytes);
    const std::string more = "the new file would change more than the ASF header";
    const struct {
        const char* what;
        std::function<void(AsfParts&)> change;
        std::string why;
    } rows[] = {
        {"a larger header", growHeader, ""},
        {"a byte of the audio", [](AsfParts& f) { f.objects[1][1000] ^= 1; }, more},
        {"the audio dropped", [](AsfParts& f) { f.objects.pop_back(); }, more},
        {"a byte behind the audio", [](AsfParts& f) { f.tail = "x"; }, more},
        {"no header", [](AsfParts& f) { f.objects[0][0] ^= 1; }, "not a WMA file: no ASF header that reads"},
    };
    const std::vector<std::uint8_t> given(bytes.begin(), bytes.end());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const AsfParts now = changed(file, row.change);
        const std::string saved = now.bytes();
        std::uint64_t givenHeader = 0, savedHeader = 0;
        std::string why;
        EXPECT_EQ(savedChangesOnlyHeader(given, std::vector<std::uint8_t>(saved.begin(), saved.end()), givenHeader,
                                         savedHeader, why),
                  row.why.empty());
        EXPECT_EQ(why, row.why);
        if (row.why.empty()) {
            EXPECT_EQ(givenHeader, file.objects.front().size());
            EXPECT_EQ(savedHeader, now.objects.front().size());
        }
    }
}

// The editor is given the header object alone when the objects it counts
// fill it exactly: a file larger than the editor takes whole reads by its
// header. A header with bytes no object fills gets the whole file, as far
// as that size allows.
TEST_F(WmaTagTest, TheHeaderAloneIsReadWhenItAddsUp) {
    const std::string fixture = scratch::readBytes(encoded("source.wma"));
    AsfParts loose = AsfParts::of(fixture);
    growHeader(loose);
    const std::uint64_t large = 600ull << 20;  // the file's size, mostly a hole

    const std::string path = put("large.wma", fixture);
    std::filesystem::resize_file(path, large);
    ContentEntryTrackRef track = readFresh(path);
    EXPECT_EQ(track->getTitle(), u"Original");
    EXPECT_EQ(track->getPlaytime(), 2);
    EXPECT_EQ(track->getBitrate(), 32000);

    const std::string loosePath = put("loose-large.wma", loose.bytes());
    std::filesystem::resize_file(loosePath, large);
    capture::SinkCapture trace;
    EXPECT_EQ(read(trackFor(loosePath)), kTagResultFailed);
    EXPECT_EQ(trace.texts, std::vector<std::string>{std::string(kTagTraceChannel + 1) + ": WMA read " + loosePath +
                                                    ": the file is too large to edit its header in memory\n"});

    // Within that size, such a file is written, every object behind its
    // header kept.
    const std::string small = put("loose.wma", loose.bytes());
    ContentEntryTrackRef written = readFresh(small);
    EXPECT_EQ(written->getTitle(), u"Original");
    fillTrack(*written);
    ASSERT_EQ(write(written), kTagResultOk);
    const AsfParts after = AsfParts::of(scratch::readBytes(small));
    EXPECT_EQ(std::vector<std::string>(after.objects.begin() + 1, after.objects.end()),
              std::vector<std::string>(loose.objects.begin() + 1, loose.objects.end()));
    EXPECT_EQ(readFresh(small)->getTitle(), written->getTitle());
}

TEST_F(WmaTagTest, WhatIsNoWmaFileIsLeftAlone) {
    const std::string wma = encoded("cut.wma");
    const std::string bytes = scratch::readBytes(wma);
    std::filesystem::remove(wma);
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"text", std::string(3000, 'x')},
        {"the header object alone, cut short", bytes.substr(0, 100)},
        {"an MP3 file", scratch::readBytes(audio::fixture("tagged-v24.mp3"))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        expectLeftAlone("refused.wma", row.bytes, "WMA", "not a WMA file: no ASF header that reads");
    }
}

}  // namespace
}  // namespace HV::DB
