// The base of the tests that read and write real audio files through the
// tag formats: the container fixture (side files, cover-art store, schema,
// the program's file types) and the formats, found as the dispatcher finds
// them, by the file's extension. The audio fixtures are committed
// (tests/data/audio, made by tools/make-audio-fixtures.py).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Capture.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "platform/Text.h"
#include "solm/ContainerTest.h"
#include "tags/AudioFixtures.h"
#include "tags/formats/TagDispatcher.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/rewrite/RewritePlan.h"
#include "tags/TagTrace.h"

namespace HV::DB {

// A format as the tests know it: the fixtures made for it and the bytes a
// tag write must leave alone.
struct TagFileFormat {
    const char* name;    // the format's name, as the dispatcher's table gives it
    const char* tone;    // a fixture without tags
    const char* tagged;  // a fixture another program tagged
    // Everything of the file but its tag, in a form two files compare by.
    std::string (*audioOf)(const std::string& bytes);
};

inline std::string mp3Audio(const std::string& bytes) { return audio::afterId3v2(bytes); }

inline std::string aiffAudio(const std::string& bytes) {
    std::string joined;
    for (const auto& chunk : audio::aiffAudioChunks(bytes)) joined += chunk.first + chunk.second;
    return joined;
}

const TagFileFormat kMp3{"MP3", "tone.mp3", "tagged-v24.mp3", mp3Audio};
const TagFileFormat kAiff{"AIFF", "tone.aiff", "tagged.aiff", aiffAudio};
// Every format with tags, one row each.
const TagFileFormat kTagFileFormats[] = {kMp3, kAiff};

// A committed fixture of a format's folder under tests/data/audio (made by
// its generator in tools/), a row of the format's table: what a read of it
// finds, and the keys of other programs' fields a write keeps.
struct CommittedFixture {
    const char* name;
    const char16_t* title;
    const char16_t* artist;
    const char16_t* album;
    const char16_t* genre;
    float bpm;
    std::vector<std::string> kept;
};

// A planned file a format's layout check is shown, and what it must say:
// why it refuses, or nothing when it holds.
struct LayoutRow {
    const char* what;
    std::string after;
    std::string why;
};

class TagFileTest : public ContainerTest {
protected:
    // The check on a file of the bytes `before` and, for each row, a plan
    // that makes the row's bytes of it: it holds or refuses as the row says.
    void expectLayoutRows(const LayoutCheck& check, const std::string& before, const std::vector<LayoutRow>& rows) {
        const std::string path = put("layout-before", before);
        auto source = std::make_shared<FileRangeReader>();
        ASSERT_TRUE(source->open(KRN::FileName(HV::PAL::fromNative(path))));
        for (const LayoutRow& row : rows) {
            SCOPED_TRACE(row.what);
            RewritePlan plan(source);
            plan.put(row.after.data(), row.after.size());
            std::string why;
            EXPECT_EQ(check.holds(*source, plan, why), row.why.empty());
            EXPECT_EQ(why, row.why);
        }
    }

    // A track for the file as the reading path prepares it: location set,
    // then FILESIZE in KiB, which bounds the container reader.
    static ContentEntryTrackRef trackFor(const std::string& native) {
        ContentEntryTrackRef track = makeTrack(HV::PAL::fromNative(native));
        track->setFileSize(static_cast<std::int32_t>((std::filesystem::file_size(native) + 512) / 1024));
        return track;
    }

    // The format the dispatcher gives the track's file; the test fails
    // without one.
    static const TagFormat& formatOf(const ContentEntryTrackRef& track) {
        KRN::FileName file = track->getFileName();
        KRN::FileName::updateFileType(file);
        const TagFormat* format = tagFormatForType(file.fileType());
        EXPECT_NE(format, nullptr) << "no format for " << HV::PAL::toNative(file.path());
        static const TagFormat kNone{0, "none", nullptr, nullptr};
        return format ? *format : kNone;
    }

    // A read as the dispatcher's, without the container's analysis chunks.
    ETagResult read(const ContentEntryTrackRef& track) {
        TagReadRequest request;
        request.analysis = EContainerAnalysis::kLeftOut;
        request.coverArt = store_;
        const TagFormat& format = formatOf(track);
        return format.read ? format.read(track, request) : kTagResultFailed;
    }

    ETagResult write(const ContentEntryTrackRef& track, ETagWriteMode mode = kTagWriteContainer,
                     ETagFieldWrite fields = ETagFieldWrite::kAll) {
        TagWriteRequest request;
        request.mode = mode;
        request.fields = fields;
        request.coverArt = store_;
        const TagFormat& format = formatOf(track);
        return format.write ? format.write(track, request) : kTagResultFailed;
    }

    ContentEntryTrackRef readFresh(const std::string& native) {
        ContentEntryTrackRef track = trackFor(native);
        EXPECT_EQ(read(track), kTagResultOk) << native;
        return track;
    }

    // The bytes written to a file of the folder; its native path.
    std::string put(const std::string& name, const std::string& bytes) {
        const std::string path = folder_.native(name);
        scratch::writeBytes(path, bytes);
        return path;
    }
    // The track's container as a tag carries it (without analysis chunks).
    static std::string container(const ContentEntryTrackRef& track) {
        const containerbytes::Bytes b = containerbytes::writeContainer(track, kSuppressAnalysis);
        return std::string(b.begin(), b.end());
    }
    static bool has(const std::string& file, const std::string& bytes) { return file.find(bytes) != std::string::npos; }

    // A write of the track, whose values the file already holds, leaves the
    // file as it is: the same bytes, the same inode.
    void expectWriteLeavesTheFile(const ContentEntryTrackRef& track, const std::string& native) {
        const std::string bytes = scratch::readBytes(native);
        struct stat before {};
        ASSERT_EQ(::stat(native.c_str(), &before), 0);
        ASSERT_EQ(write(track), kTagResultOk);
        struct stat after {};
        ASSERT_EQ(::stat(native.c_str(), &after), 0);
        EXPECT_EQ(scratch::readBytes(native), bytes);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    // The cover id a read gives a track whose file holds the picture.
    KRN::WString coverIdOf(const std::string& picture) {
        KRN::WString id;
        EXPECT_TRUE(store_->storePicture(id, reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()));
        return id;
    }

    // Runs check on a copy of every fixture of the table in the test's
    // folder; fails when the folder holds a fixture the table lacks.
    void forEachFixture(const std::string& folder, const std::string& extension,
                        const std::vector<CommittedFixture>& table,
                        const std::function<void(const CommittedFixture&, const std::string& path)>& check) {
        std::vector<std::string> names;
        for (const CommittedFixture& row : table) names.emplace_back(row.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, audio::fixturesIn(folder, extension)) << "a fixture without a row";
        for (const CommittedFixture& row : table) {
            SCOPED_TRACE(row.name);
            check(row, audio::copyFixture(folder_, folder + "/" + row.name, row.name));
        }
    }

    // Reads the fixture's copy (the fields its row gives, the cover the
    // picture or none when it is empty), fills the track and writes it with
    // the audio id when one is given; the decoded samples stay. The track
    // written.
    ContentEntryTrackRef writeFilled(const std::string& path, const CommittedFixture& row, const std::string& cover,
                                     const AudioId* id = nullptr) {
        const std::string samples = audio::decodedSamples(path);
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), row.title);
        EXPECT_EQ(track->getArtist(), row.artist);
        EXPECT_EQ(track->getAlbum(), row.album);
        EXPECT_EQ(track->getGenre(), row.genre);
        EXPECT_FLOAT_EQ(track->getBpm(), row.bpm);
        EXPECT_EQ(track->getCoverArtId(), cover.empty() ? KRN::WString() : coverIdOf(cover));
        fillTrack(*track);
        if (id) track->setAudioId(*id);
        EXPECT_EQ(write(track), kTagResultOk);
        EXPECT_EQ(audio::decodedSamples(path), samples);
        return track;
    }

    // Another program's fields, by key, as they were.
    static void expectKept(const audio::FrameDump& before, const audio::FrameDump& after,
                           const std::vector<std::string>& keys) {
        for (const std::string& key : keys) EXPECT_EQ(audio::valuesOf(after, key), audio::valuesOf(before, key)) << key;
    }

    // read -> write -> read: the file, written from `written`, reads back with
    // its fields, cover, cue points and container; a write of what was read
    // reads back as the same track with the same container, and a further
    // write leaves the file as it is.
    void expectReadsBackAsWritten(const ContentEntryTrackRef& written, const std::string& native) {
        ContentEntryTrackRef back = readFresh(native);
        using Text = const KRN::WString& (ContentEntryTrack::*)() const;
        for (Text field : {&ContentEntryTrack::getTitle, &ContentEntryTrack::getArtist, &ContentEntryTrack::getAlbum,
                           &ContentEntryTrack::getGenre, &ContentEntryTrack::getLabel, &ContentEntryTrack::getComment,
                           &ContentEntryTrack::getLyrics, &ContentEntryTrack::getRemixer, &ContentEntryTrack::getProducer,
                           &ContentEntryTrack::getComposer, &ContentEntryTrack::getGrouping, &ContentEntryTrack::getKey,
                           &ContentEntryTrack::getMix, &ContentEntryTrack::getCatalogNo, &ContentEntryTrack::getIsrc,
                           &ContentEntryTrack::getCoverArtId}) {
            EXPECT_EQ(HV::PAL::utf16ToUtf8((*back.*field)()), HV::PAL::utf16ToUtf8((*written.*field)()));
        }
        EXPECT_EQ(back->getBpm(), written->getBpm());
        EXPECT_EQ(back->getTrackNumber(), written->getTrackNumber());
        EXPECT_EQ(back->getOfTracks(), written->getOfTracks());
        EXPECT_EQ(back->getReleaseDatePacked(), written->getReleaseDatePacked());
        EXPECT_EQ(back->getRanking(), written->getRanking());
        EXPECT_EQ(back->getColor(), written->getColor());
        EXPECT_TRUE(back->getCueList().equals(written->getCueList()));
        EXPECT_EQ(back->getContainerSize(), static_cast<std::int32_t>(container(written).size() + 512));

        ASSERT_EQ(write(back), kTagResultOk);
        ContentEntryTrackRef again = readFresh(native);
        EXPECT_TRUE(again->equals(ContentEntryRef(back.get())));
        EXPECT_EQ(container(again), container(back));
        expectWriteLeavesTheFile(again, native);
    }

    // A write of the track read from the file with a cue point added: no
    // value of its tags changes, only the container is new. What a reader we
    // did not write sees in the file (dump: key and value, a line each) stays:
    // every key it saw before has the same values in the same order, but for
    // the lines `ours` names (the container's own). Keys it did not see
    // before may come (a field the read filled, such as a title from the file
    // name). The decoded samples stay. What the reader sees after the write.
    audio::FrameDump expectContainerWriteKeepsTheRest(
        const std::string& native, const std::function<audio::FrameDump(const std::string&)>& dump,
        const std::function<bool(const std::string& key, const std::string& value)>& ours) {
        const audio::FrameDump before = dump(native);
        const std::string samples = audio::decodedSamples(native);
        ContentEntryTrackRef track = readFresh(native);
        track->insertCue(makeCue(u"Added", ContentEntryTrackCue::kTypeCue, 1500.0, 0.0, -1, 5), false);
        EXPECT_EQ(write(track), kTagResultOk);
        const audio::FrameDump after = dump(native);
        EXPECT_FALSE(before.empty());
        const auto others = [&](const audio::FrameDump& all, const std::string& key) {
            std::vector<std::string> values;
            for (const std::string& value : audio::valuesOf(all, key))
                if (!ours(key, value)) values.push_back(value);
            return values;
        };
        for (auto it = before.begin(); it != before.end(); it = before.upper_bound(it->first))
            EXPECT_EQ(others(after, it->first), others(before, it->first)) << it->first;
        EXPECT_EQ(audio::decodedSamples(native), samples);
        return after;
    }

    // A write of the track fails, says why on the trace, and leaves the file
    // byte for byte as it was and alone in its folder.
    void expectWriteRefused(const ContentEntryTrackRef& track, const char* format, const std::string& why) {
        const std::string native = HV::PAL::toNative(track->getFileName().path());
        const std::string bytes = scratch::readBytes(native);
        capture::SinkCapture trace;
        EXPECT_EQ(write(track), kTagResultFailed);
        EXPECT_EQ(scratch::readBytes(native), bytes);
        const std::filesystem::path file(native);
        EXPECT_EQ(scratch::namesIn(file.parent_path().string()), std::vector<std::string>{file.filename().string()});
        EXPECT_EQ(trace.texts, std::vector<std::string>{std::string(kTagTraceChannel + 1) + ": " + format + " write " +
                                                        native + ": " + why + "\n"});
    }

    // A file of the bytes under name, in a folder of its own, is neither
    // read nor written and stays as it was.
    void expectLeftAlone(const std::string& name, const std::string& bytes, const char* format, const std::string& why) {
        static int folders = 0;
        const std::string sub = folder_.native("alone" + std::to_string(folders++));
        std::filesystem::create_directories(sub);
        const std::string path = sub + "/" + name;
        scratch::writeBytes(path, bytes);
        ContentEntryTrackRef track = trackFor(path);
        EXPECT_EQ(read(track), kTagResultFailed);
        fillTrack(*track);
        expectWriteRefused(track, format, why);
    }

    static std::string audioOf(const TagFileFormat& format, const std::string& native) {
        return format.audioOf(scratch::readBytes(native));
    }

    // A value in every field the tags carry, and a cue and a loop.
    static void fillTrack(ContentEntryTrack& t) {
        t.setTitle(u"T\u00edtulo \u2603");
        t.setArtist(u"Artist");
        t.setAlbum(u"Album");
        t.setGenre(u"Deep House");
        t.setLabel(u"Label");
        t.setComment(u"A comment");
        t.setLyrics(u"Some lyrics");
        t.setRemixer(u"Remixer");
        t.setProducer(u"Producer");
        t.setComposer(u"Composer");
        t.setGrouping(u"Grouping");
        t.setKey(u"off");
        t.setBpm(127.5f);
        t.setTrackNumber(3);
        t.setOfTracks(12);
        t.setReleaseDate(2009, 3, 7);
        t.setRanking(204);
        t.setMix(u"Extended Mix");
        t.setCatalogNo(u"CAT-001");
        t.setIsrc(u"XX0000000001");
        t.setColor(3);
        t.insertCue(makeCue(u"Intro", ContentEntryTrackCue::kTypeCue, 1234.5, 0.0, -1, 2), false);
        t.insertCue(makeCue(u"Drop loop", ContentEntryTrackCue::kTypeLoop, 5000, 2000, -1, 3), false);
    }
};

}  // namespace HV::DB
