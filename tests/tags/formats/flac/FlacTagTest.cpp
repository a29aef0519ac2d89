// FLAC tags on files ffmpeg encodes and mutagen gives pictures, and on the
// committed fixtures of the flac encoder, metaflac and ffmpeg: the comment
// and the pictures read into the track, a write that mutagen reads back,
// that keeps the audio frames and every other block, and that leaves a file
// that is no FLAC alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Command.h"
#include "common/PictureFixtures.h"
#include "common/Scratch.h"
#include "coverart/CoverArtManager.h"
#include "tags/formats/flac/FLACTag.h"
#include "tags/TagFileTest.h"

namespace HV::DB {
namespace {

using KRN::WString;

class FlacTagTest : public TagFileTest {
protected:
    static std::string script() { return (std::filesystem::path(__FILE__).parent_path() / "flac_blocks.py").string(); }

    // A FLAC file of half a second made by ffmpeg, with a title and an artist.
    std::string encoded(const std::string& name) {
        const std::string path = folder_.native(name);
        const command::Result made = command::run(
            "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=0.5 -c:a flac "
            "-metadata title=Original -metadata artist=Artist " + command::quote(path) + " 2>&1");
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return path;
    }
    // Adds a PICTURE block per picture (empty bytes: a block without data).
    void addPictures(const std::string& path, const std::vector<bytes::Bytes>& pictures) {
        std::string args;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (pictures[i].empty()) {
                args += " -";
                continue;
            }
            const std::string file = folder_.native("picture" + std::to_string(i) + ".jpg");
            scratch::writeBytes(file, std::string(pictures[i].begin(), pictures[i].end()));
            args += " " + command::quote(file);
        }
        const command::Result r =
            command::run("/usr/bin/python3 " + command::quote(script()) + " --pictures " + command::quote(path) + args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    static audio::FrameDump blocks(const std::string& path) { return audio::dumpOf(script(), path); }
};

TEST_F(FlacTagTest, TheCommentAndTheLastPictureTheStoreTakesAreRead) {
    const bytes::Bytes first = VUI::Fixtures::patternJpeg(120, 80, 1);
    const bytes::Bytes second = VUI::Fixtures::patternJpeg(90, 90, 2);
    const std::string path = encoded("pictures.flac");
    addPictures(path, {first, bytes::Bytes(), second});

    ContentEntryTrackRef track = readFresh(path);
    EXPECT_EQ(track->getTitle(), u"Original");
    EXPECT_EQ(track->getArtist(), u"Artist");
    WString secondId;
    ASSERT_TRUE(store_->storePicture(secondId, second.data(), second.size()));
    EXPECT_EQ(track->getCoverArtId(), secondId);

    // A track that has a cover is not scanned.
    ContentEntryTrackRef covered = trackFor(path);
    WString firstId;
    ASSERT_TRUE(store_->storePicture(firstId, first.data(), first.size()));
    covered->setCoverArtId(firstId);
    ASSERT_EQ(read(covered), kTagResultOk);
    EXPECT_EQ(covered->getCoverArtId(), firstId);
}

// The committed fixtures (tools/make-flac-wma-fixtures.py), a row each.
const std::vector<CommittedFixture> kFlacFixtures = {
    {"ffmpeg.flac", u"FFmpeg Title", u"FFmpeg Artist", u"FFmpeg Album", u"House", 0.0f, {"DESCRIPTION"}},
    {"flac-metaflac.flac", u"Caf\u00e9 Metaflac", u"Metaflac Artist", u"Album \u00f8", u"", 126.0f,
     {"MOOD", "REPLAYGAIN_REFERENCE_LOUDNESS", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
      "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"}},
    {"flac-no-padding.flac", u"No Padding", u"Metaflac Artist", u"", u"Techno", 0.0f, {}},
};

// Every fixture: the fields and the last picture read; a write that mutagen
// reads back, that keeps the samples, every block but the comment and the
// padding, and other programs' fields; read -> write -> read the same; a
// second write leaves the file.
TEST_F(FlacTagTest, CommittedFixturesReadAndWrite) {
    forEachFixture("flac", ".flac", kFlacFixtures, [&](const CommittedFixture& fixture, const std::string& path) {
        const audio::FrameDump before = blocks(path);
        const std::vector<std::string> pictures = audio::valuesOf(before, "PICTURE");
        ASSERT_FALSE(pictures.empty());
        ContentEntryTrackRef track = writeFilled(path, fixture, audio::unhex(pictures.back()));

        const audio::FrameDump after = blocks(path);
        const std::pair<const char*, const char*> fields[] = {
            {"TITLE", "T\u00edtulo \u2603"}, {"ARTIST", "Artist"}, {"ALBUM", "Album"}, {"GENRE", "Deep House"},
            {"ORGANIZATION", "Label"}, {"COMMENT", "A comment"}, {"BPM", "128"}, {"DATE", "2009-03-07"},
            {"TRACKNUMBER", "3"},
        };
        for (const auto& field : fields)
            EXPECT_EQ(audio::valuesOf(after, field.first), std::vector<std::string>{field.second}) << field.first;
        EXPECT_EQ(audio::valuesOf(after, "SOLVANE4").size(), 1u);
        expectKept(before, after, fixture.kept);
        expectKept(before, after, {"PICTURE", "BLOCK"});
        expectReadsBackAsWritten(track, path);
    });
}

// Every fixture: a write that changes no value of the tags (only the
// container is new) keeps the vendor string, every field, picture and block
// mutagen reads, and the samples.
TEST_F(FlacTagTest, AWriteOfUnchangedValuesKeepsEverythingElse) {
    forEachFixture("flac", ".flac", kFlacFixtures, [&](const CommittedFixture&, const std::string& path) {
        const audio::FrameDump after = expectContainerWriteKeepsTheRest(
            path, blocks, [](const std::string& key, const std::string&) { return key == "SOLVANE4"; });
        EXPECT_EQ(audio::valuesOf(after, "SOLVANE4").size(), 1u);
    });
}

TEST_F(FlacTagTest, WhatIsNoFlacFileIsLeftAlone) {
    const std::string flacFile = encoded("cut.flac");
    const std::string bytes = scratch::readBytes(flacFile);
    std::filesystem::remove(flacFile);
    // STREAMINFO, then more empty blocks than a read walks.
    std::string manyBlocks = "fLaC" + std::string("\x00\x00\x00\x22", 4) + std::string(34, '\0');
    for (int i = 0; i < (1 << 16); ++i) manyBlocks += std::string("\x01\x00\x00\x00", 4);
    manyBlocks += std::string("\x81\x00\x00\x00", 4);
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"text", std::string(3000, 'x')},
        {"the metadata blocks cut short", bytes.substr(0, 30)},
        {"an MP3 file", scratch::readBytes(audio::fixture("tagged-v24.mp3"))},
        {"more metadata blocks than are walked", manyBlocks},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        expectLeftAlone("refused.flac", row.bytes, "FLAC", "not a FLAC file: no 'fLaC' stream whose metadata blocks read");
    }
}

}  // namespace
}  // namespace HV::DB
