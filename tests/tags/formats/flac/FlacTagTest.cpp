// FLAC tags on files ffmpeg encodes and mutagen gives pictures: the comment
// and the pictures read into the track, a write that mutagen reads back,
// that keeps the audio frames and every other block, and that leaves a file
// that is no FLAC alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

TEST_F(FlacTagTest, AWriteIsReadBackAndKeepsTheAudioAndThePictures) {
    const std::string path = encoded("round.flac");
    addPictures(path, {VUI::Fixtures::patternJpeg(64, 48, 3)});
    const std::string samples = audio::decodedSamples(path);
    const audio::FrameDump before = blocks(path);

    ContentEntryTrackRef track = readFresh(path);
    fillTrack(*track);
    ASSERT_EQ(write(track), kTagResultOk);

    EXPECT_EQ(audio::decodedSamples(path), samples);
    const audio::FrameDump after = blocks(path);
    EXPECT_EQ(audio::only(after, "TITLE"), "T\u00edtulo \u2603");
    EXPECT_EQ(audio::only(after, "ARTIST"), "Artist");
    EXPECT_EQ(audio::only(after, "BPM"), "128");
    EXPECT_NE(audio::only(after, "SOLVANE4"), "<none>");
    EXPECT_EQ(audio::only(after, "PICTURE"), audio::only(before, "PICTURE"));
    EXPECT_EQ(audio::only(after, "ENCODER"), audio::only(before, "ENCODER"));

    ContentEntryTrackRef back = readFresh(path);
    EXPECT_EQ(back->getTitle(), track->getTitle());
    EXPECT_EQ(back->getLyrics(), track->getLyrics());  // from the container
    EXPECT_EQ(back->getReleaseDatePacked(), packDate(2009, 3, 7));
    EXPECT_TRUE(back->getCueList().equals(track->getCueList()));
    expectWriteLeavesTheFile(back, path);
}

TEST_F(FlacTagTest, WhatIsNoFlacFileIsLeftAlone) {
    const std::string flacFile = encoded("cut.flac");
    const std::string bytes = scratch::readBytes(flacFile);
    std::filesystem::remove(flacFile);
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"text", std::string(3000, 'x')},
        {"the metadata blocks cut short", bytes.substr(0, 30)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        expectLeftAlone("refused.flac", row.bytes, "FLAC", "not a FLAC file: no 'fLaC' stream whose metadata blocks read");
    }
}

}  // namespace
}  // namespace HV::DB
