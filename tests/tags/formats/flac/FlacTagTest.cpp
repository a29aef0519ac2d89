// FLAC tags on files ffmpeg encodes and mutagen gives pictures, and on the
// committed fixtures of the flac encoder, metaflac, ffmpeg and id3v2: the
// comment and the pictures read into the track, a write that mutagen reads
// back, that keeps the audio frames, every other block and an ID3v2 tag in
// front of the stream, and that leaves alone a file that is no FLAC or
// whose metadata would take too much memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Capture.h"
#include "common/Command.h"
#include "common/PictureFixtures.h"
#include "common/Scratch.h"
#include "coverart/CoverArtManager.h"
#include "tags/formats/flac/FLACTag.h"
#include "tags/formats/flac/FlacLayoutCheck.h"
#include "tags/TagFileTest.h"

namespace HV::DB {
namespace {

using KRN::WString;

// A FLAC file taken apart: the bytes in front of "fLaC", the metadata
// blocks (type and data) and the audio frames; put together again with the
// last-block flag on the last block.
struct FlacParts {
    std::string front;
    std::vector<std::pair<int, std::string>> blocks;
    std::string audio;

    static FlacParts of(const std::string& file) {
        FlacParts parts;
        std::size_t at = file.find("fLaC");
        parts.front = file.substr(0, at);
        at += 4;
        for (bool last = false; !last;) {
            const auto header = [&](std::size_t i) { return static_cast<unsigned char>(file[at + i]); };
            last = (header(0) & 0x80) != 0;
            const std::size_t length = std::size_t{header(1)} << 16 | std::size_t{header(2)} << 8 | header(3);
            parts.blocks.emplace_back(header(0) & 0x7F, file.substr(at + 4, length));
            at += 4 + length;
        }
        parts.audio = file.substr(at);
        return parts;
    }
    std::string bytes() const {
        std::string out = front + "fLaC";
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const std::size_t length = blocks[i].second.size();
            out += static_cast<char>(blocks[i].first | (i + 1 == blocks.size() ? 0x80 : 0));
            out += {static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length)};
            out += blocks[i].second;
        }
        return out + audio;
    }
    // The first block of the type.
    std::string& block(int type) {
        for (auto& b : blocks) {
            if (b.first == type) return b.second;
        }
        ADD_FAILURE() << "no block of type " << type;
        return blocks.front().second;
    }
};

// The parts of the file after change.
FlacParts changed(const FlacParts& parts, const std::function<void(FlacParts&)>& change) {
    FlacParts copy = parts;
    change(copy);
    return copy;
}

constexpr int kSeekTable = 3, kVorbisComment = 4, kPicture = 6, kPadding = 1;

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// A PICTURE block's data: a front cover of type image/jpeg, 1 x 1, its
// picture data `bytes` zeros.
std::string pictureBlock(std::uint32_t bytes) {
    std::string out;
    put32(out, 3);
    put32(out, 10);
    out += "image/jpeg";
    for (std::uint32_t field : {0u, 1u, 1u, 24u, 0u, bytes}) put32(out, field);
    return out + std::string(bytes, '\0');
}

// Fields of a key: `count` of them, each with a value of `bytes` letters.
struct CommentFields {
    std::string key;
    std::uint32_t count;
    std::uint32_t bytes;
};

// A Vorbis comment block's data of the fields (lengths little-endian).
std::string commentBlock(const std::vector<CommentFields>& groups) {
    std::string out;
    const auto le32 = [&](std::size_t v) {
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(v >> shift);
    };
    le32(0);
    std::uint32_t count = 0;
    for (const CommentFields& group : groups) count += group.count;
    le32(count);
    for (const CommentFields& group : groups) {
        const std::string field = group.key + "=" + std::string(group.bytes, 'v');
        for (std::uint32_t i = 0; i < group.count; ++i) {
            le32(field.size());
            out += field;
        }
    }
    return out;
}

// The bytes into a file with a hole for every 64 KiB of zeros, so that a
// file of large blocks takes little disk.
void writeSparse(const std::string& path, const std::string& bytes) {
    constexpr std::size_t kRun = 64 * 1024;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < bytes.size(); at += kRun) {
        const std::size_t n = std::min(kRun, bytes.size() - at);
        const bool zeros = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n), [](char c) { return c == 0; });
        // The last run is written, so the file has its whole size.
        if (zeros && at + n < bytes.size()) {
            out.seekp(static_cast<std::streamoff>(n), std::ios::cur);
        } else {
            out.write(bytes.data() + at, static_cast<std::streamsize>(n));
        }
    }
    ASSERT_TRUE(out.good()) << path;
}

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
    {"id3v2-in-front.flac", u"Behind ID3v2", u"Metaflac Artist", u"", u"Electro", 0.0f, {"MOOD"}},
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

// id3v2 (id3lib) put an ID3v2.3 tag in front of "fLaC" and an ID3v1 tag at
// the end of the fixture: a write changes the Vorbis comment and keeps both
// tags byte for byte. Readers we did not write agree, before and after the
// write: exiftool reads the same ID3v2 and ID3v1 values, mutagen and ffprobe
// the comment's title, ffmpeg the same samples.
TEST_F(FlacTagTest, AnId3v2TagInFrontOfTheStreamStaysAsItWas) {
    const std::string path = audio::copyFixture(folder_, "flac/id3v2-in-front.flac", "front.flac");
    const auto exiftoolId3 = [&] {
        const command::Result r = command::run("exiftool -G1 -a -s -ID3:all " + command::quote(path) + " 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    };
    const auto ffprobeTitle = [&] {
        const command::Result r = command::run("ffprobe -v error -show_entries format_tags=TITLE "
                                               "-of default=noprint_wrappers=1:nokey=1 " + command::quote(path));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    };
    const std::string before = scratch::readBytes(path);
    const std::string id3 = exiftoolId3();
    for (const char* shown : {"[ID3v2_3]", "[ID3v1]", "ID3 Title", "ID3 Artist", "ID3 comment"})
        EXPECT_NE(id3.find(shown), std::string::npos) << shown << " in " << id3;
    EXPECT_EQ(ffprobeTitle(), "Behind ID3v2\n");
    const std::string samples = audio::decodedSamples(path);

    ContentEntryTrackRef track = readFresh(path);
    EXPECT_EQ(track->getTitle(), u"Behind ID3v2");
    track->setTitle(u"New Title");
    ASSERT_EQ(write(track), kTagResultOk);

    const std::string after = scratch::readBytes(path);
    const FlacParts was = FlacParts::of(before), now = FlacParts::of(after);
    ASSERT_EQ(was.front.compare(0, 3, "ID3"), 0);
    EXPECT_EQ(now.front, was.front);
    // The audio frames and the ID3v1 tag behind them.
    EXPECT_EQ(now.audio, was.audio);
    EXPECT_EQ(after.compare(after.size() - 128, 3, "TAG"), 0);
    EXPECT_EQ(exiftoolId3(), id3);
    EXPECT_EQ(ffprobeTitle(), "New Title\n");
    EXPECT_EQ(audio::valuesOf(blocks(path), "TITLE"), std::vector<std::string>{"New Title"});
    EXPECT_EQ(audio::decodedSamples(path), samples);
}

// The layout check on plans made by hand: only the comment and the padding
// may change.
TEST_F(FlacTagTest, TheLayoutCheckRefusesAnyOtherChange) {
    const FlacParts file = FlacParts::of(scratch::readBytes(audio::fixture("flac/flac-metaflac.flac")));
    const std::string otherBlock = "a metadata block other than the comment and the padding would change";
    const std::string front = "the bytes in front of \"fLaC\" (an ID3v2 tag) would change";
    const std::string audioFrames = "the audio frames would change";
    const auto row = [&](const char* what, const std::function<void(FlacParts&)>& change, const std::string& why) {
        return LayoutRow{what, changed(file, change).bytes(), why};
    };
    const std::vector<LayoutRow> rows = {
        row("the same file", [](FlacParts&) {}, ""),
        row("a new comment and more padding",
            [](FlacParts& f) {
                f.block(kVorbisComment) += "more";
                f.block(kPadding) += std::string(100, '\0');
            },
            ""),
        row("the padding gone, the last-block flag moved", [](FlacParts& f) { f.blocks.pop_back(); }, ""),
        row("a byte of the stream info", [](FlacParts& f) { f.blocks.front().second[10] ^= 1; }, otherBlock),
        row("a byte of the picture", [](FlacParts& f) { f.block(kPicture)[40] ^= 1; }, otherBlock),
        row("the seek table dropped",
            [](FlacParts& f) { f.blocks.erase(f.blocks.begin() + 1); }, otherBlock),
        row("the seek table behind the picture",
            [](FlacParts& f) { std::swap(f.blocks[1], f.blocks[3]); }, otherBlock),
        row("bytes in front of the stream", [](FlacParts& f) { f.front = std::string("ID3\x04\0\0\0\0\0\0", 10); },
            front),
        row("a byte of the audio", [](FlacParts& f) { f.audio[f.audio.size() / 2] ^= 1; }, audioFrames),
        row("the last byte of the audio dropped", [](FlacParts& f) { f.audio.pop_back(); }, audioFrames),
    };
    ASSERT_EQ(file.blocks[1].first, kSeekTable);
    ASSERT_EQ(file.blocks[3].first, kPicture);
    expectLayoutRows(FlacLayoutCheck(), file.bytes(), rows);
}

// The plan's own check of what TagLib rendered from the file's first bytes:
// the blocks may change, the audio bytes behind them may not.
TEST(FlacRendering, OnlyTheMetadataBlocksMayChange) {
    const std::string bytes = scratch::readBytes(audio::fixture("flac/flac-metaflac.flac"));
    const FlacParts file = FlacParts::of(bytes);
    const struct {
        const char* what;
        std::function<void(FlacParts&)> change;
        bool holds;
    } rows[] = {
        {"a new comment", [](FlacParts& f) { f.block(kVorbisComment) += "more"; }, true},
        {"a byte of the audio", [](FlacParts& f) { f.audio[5] ^= 1; }, false},
        {"the last byte of the audio dropped", [](FlacParts& f) { f.audio.pop_back(); }, false},
        {"a byte behind the audio", [](FlacParts& f) { f.audio += 'x'; }, false},
        {"no stream", [](FlacParts& f) { f.blocks.front().first = kPadding; }, false},
    };
    const std::vector<char> edited(bytes.begin(), bytes.end());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const FlacParts now = changed(file, row.change);
        const std::string rendered = now.bytes();
        std::uint64_t audio = 0;
        EXPECT_EQ(renderedChangesOnlyMetadata(edited, std::vector<char>(rendered.begin(), rendered.end()), audio),
                  row.holds);
        if (row.holds) {
            EXPECT_EQ(audio, rendered.size() - now.audio.size());
        }
    }
}

// Metadata blocks that would take too much memory: more bytes together than
// a read or a write takes on, though each block keeps within the 16 MiB a
// block may hold; a comment of more fields than a comment may hold; values
// a read takes into the track of more than 4 MiB together. Such a file is
// neither read nor written and stays as it was, and the trace says why.
// Blocks within the bounds are read.
TEST_F(FlacTagTest, MetadataTooLargeForMemoryIsRefused) {
    const FlacParts tone = FlacParts::of(scratch::readBytes(encoded("tone.flac")));
    constexpr std::uint32_t kLargestPicture = (1u << 24) - 1 - 42;
    constexpr std::uint32_t kMiB = 1u << 20;
    const auto with = [&](int pictures, const std::string& comment) {
        return changed(tone, [&](FlacParts& f) {
            f.block(kVorbisComment) = comment;
            for (int i = 0; i < pictures; ++i) f.blocks.emplace_back(kPicture, pictureBlock(kLargestPicture));
        });
    };
    const auto metadataBytes = [](const FlacParts& f) {
        return std::to_string(f.bytes().size() - f.front.size() - f.audio.size());
    };
    const FlacParts threePictures = with(3, commentBlock({{"TITLE", 1, 5}}));
    const struct {
        const char* what;
        FlacParts parts;
        std::string why;
    } rows[] = {
        {"three pictures of 16 MiB", threePictures,
         "the metadata blocks take " + metadataBytes(threePictures) +
             " bytes, more than the 32 MiB a read or a write takes into memory"},
        {"a comment of 8193 fields", with(0, commentBlock({{"OTHER", 8193, 1}})),
         "the comment declares 8193 fields, more than the 8192 a comment may hold"},
        {"TITLE values of 5 MiB", with(0, commentBlock({{"Title", 5, kMiB}})),
         "the values of the fields a read takes into the track take more than 4 MiB (from TITLE on)"},
        {"a picture of 16 MiB, 8192 fields of another program and TITLE values of 4 MiB less a KiB",
         with(1, commentBlock({{"OTHER", 8188, 1}, {"TITLE", 4, kMiB - 256}})), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A folder each: a refused write leaves nothing beside the file.
        const std::string sub = folder_.native("bounds" + std::to_string(&row - rows));
        std::filesystem::create_directories(sub);
        const std::string path = sub + "/large.flac";
        writeSparse(path, row.parts.bytes());
        ContentEntryTrackRef track = trackFor(path);
        {
            capture::SinkCapture trace;
            EXPECT_EQ(read(track), row.why.empty() ? kTagResultOk : kTagResultFailed);
            const std::string giveUp = std::string(kTagTraceChannel + 1) + ": FLAC read " + path + ": ";
            std::vector<std::string> givenUp;
            for (const std::string& text : trace.texts) {
                if (text.rfind(giveUp, 0) == 0) givenUp.push_back(text.substr(giveUp.size()));
            }
            EXPECT_EQ(givenUp, row.why.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.why + "\n"});
        }
        if (row.why.empty()) continue;
        fillTrack(*track);
        expectWriteRefused(track, "FLAC", row.why);
    }
}

// The driver of a peak-memory measurement: a read and a write through the
// dispatcher of the file MIRAFOLD_TAG_DRIVER_FILE names (skipped without
// one), as the Release build runs it under GNU time (one command line):
//   MIRAFOLD_TAG_DRIVER_FILE=FILE /usr/bin/time -v build/rel/tests/tags/formats/flac/test_tagflac
//   --gtest_filter='*FileTheEnvironmentNames*'
// It checks what holds for any file: a write fails when the read did, and a
// failed write leaves the file as it was (inode, size, modification time).
TEST_F(FlacTagTest, AFileTheEnvironmentNamesIsReadAndWritten) {
    const char* named = std::getenv("MIRAFOLD_TAG_DRIVER_FILE");
    if (named == nullptr || *named == '\0') GTEST_SKIP() << "MIRAFOLD_TAG_DRIVER_FILE names no file";
    const std::string path = std::filesystem::absolute(named).string();
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
    ContentEntryTrackRef track = trackFor(path);
    const ETagResult readResult = read(track);
    track->setTitle(u"Measured");
    track->insertCue(makeCue(u"Measured", ContentEntryTrackCue::kTypeCue, 1500.0, 0.0, -1, 5), false);
    const ETagResult writeResult = write(track);
    std::printf("read %s, write %s\n", readResult == kTagResultOk ? "ok" : "failed",
                writeResult == kTagResultOk ? "ok" : "failed");
    if (readResult != kTagResultOk) {
        EXPECT_EQ(writeResult, kTagResultFailed);
    }
    if (writeResult != kTagResultOk) {
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

// A second comment block, another program's: TagLib would render the first
// one only, so the write is refused and both stay. The read takes the first.
TEST_F(FlacTagTest, ASecondCommentBlockIsNotLost) {
    const FlacParts tone = FlacParts::of(scratch::readBytes(encoded("tone.flac")));
    const FlacParts two = changed(tone, [](FlacParts& f) {
        f.blocks.emplace_back(kVorbisComment, commentBlock({{"OTHER", 1, 8}}));
    });
    std::filesystem::create_directories(folder_.native("two"));
    const std::string path = put("two/comments.flac", two.bytes());
    ContentEntryTrackRef track = readFresh(path);
    EXPECT_EQ(track->getTitle(), u"Original");
    fillTrack(*track);
    expectWriteRefused(track, "FLAC", "the file has 2 comment blocks, and a write would keep only one");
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
