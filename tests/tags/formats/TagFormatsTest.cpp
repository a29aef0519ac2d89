// Every tag format on real files, one row per format: what it writes is read
// back by the program and by mutagen, the audio is byte for byte and sample
// for sample what it was, files another program tagged are read, and a
// failed write leaves the file as it was and says why.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Capture.h"
#include "common/Command.h"
#include "common/Fifo.h"
#include "common/Mounts.h"
#include "common/Scratch.h"
#include "tags/id3v2/Id3v2Fields.h"
#include "tags/id3v2/TagLibId3v2FileTag.h"
#include "tags/TagFileTest.h"
#include "tags/TagTrace.h"

namespace HV::DB {
namespace {

using KRN::WString;

class TagFormatsTest : public TagFileTest {};

// What another reader sees of the fields fillTrack sets.
const std::vector<std::pair<std::string, std::string>> kFilledFrames = {
    {"version", "2.4"},
    {"TIT2", "T\u00edtulo \u2603"},
    {"TPE1", "Artist"},
    {"TALB", "Album"},
    {"TCON", "Deep House"},
    {"TBPM", "128"},
    {"TKEY", "o"},
    {"TRCK", "3/12"},
    {"TDRC", "2009-03-07"},
    {"COMM::eng", "A comment"},
    {std::string("POPM:") + kRatingFrameEmail, "204/0"},
};

TEST_F(TagFormatsTest, RoundTripKeepsFieldsCuesContainerAndAudio) {
    for (const TagFileFormat& format : kTagFileFormats) {
        SCOPED_TRACE(format.name);
        const std::string path = audio::copyFixture(folder_, format.tone);
        const std::string audioBefore = audioOf(format, path);
        const std::string samplesBefore = audio::decodedSamples(path);

        ContentEntryTrackRef written = trackFor(path);
        EXPECT_STREQ(formatOf(written).name, format.name);
        fillTrack(*written);
        const containerbytes::Bytes container = containerbytes::writeContainer(written);
        ASSERT_EQ(write(written), kTagResultOk);

        // What another reader sees.
        const audio::FrameDump frames = audio::mutagenFrames(path);
        for (const auto& [key, value] : kFilledFrames) EXPECT_EQ(audio::only(frames, key), value) << key;
        // The container as the container writer makes it, then its first
        // 512 zero bytes of room.
        const std::string expectedPriv =
            audio::hex(std::string(container.begin(), container.end()) + std::string(512, '\0'));
        EXPECT_EQ(audio::only(frames, "PRIV:SOLVANE4"), expectedPriv);

        EXPECT_EQ(audioOf(format, path), audioBefore);
        EXPECT_EQ(audio::decodedSamples(path), samplesBefore);

        // What this program reads back.
        ContentEntryTrackRef first = readFresh(path);
        EXPECT_EQ(first->getTitle(), written->getTitle());
        EXPECT_EQ(first->getArtist(), written->getArtist());
        EXPECT_EQ(first->getAlbum(), written->getAlbum());
        EXPECT_EQ(first->getGenre(), written->getGenre());
        EXPECT_EQ(first->getLabel(), written->getLabel());
        EXPECT_EQ(first->getComment(), written->getComment());
        EXPECT_EQ(first->getLyrics(), written->getLyrics());
        EXPECT_EQ(first->getRemixer(), written->getRemixer());
        EXPECT_EQ(first->getProducer(), written->getProducer());
        EXPECT_EQ(first->getComposer(), written->getComposer());
        EXPECT_EQ(first->getGrouping(), written->getGrouping());
        EXPECT_EQ(first->getKey(), u"off");
        EXPECT_EQ(first->getBpm(), 127.5f);  // the container's; the frame's 128 rounds the same
        EXPECT_EQ(first->getTrackNumber(), 3);
        EXPECT_EQ(first->getOfTracks(), 12);
        EXPECT_EQ(first->getReleaseDatePacked(), packDate(2009, 3, 7));
        EXPECT_EQ(first->getRanking(), 204);
        EXPECT_EQ(first->getMix(), u"Extended Mix");
        EXPECT_EQ(first->getCatalogNo(), u"CAT-001");
        EXPECT_EQ(first->getIsrc(), u"XX0000000001");
        EXPECT_EQ(first->getColor(), 3);
        EXPECT_TRUE(first->getCueList().equals(written->getCueList()));
        EXPECT_EQ(first->getContainerSize(), static_cast<std::int32_t>(container.size() + 512));
        EXPECT_GE(first->getPlaytime(), 0);

        // read -> write -> read gives the same track and a container frame
        // of the same size.
        ASSERT_EQ(write(first), kTagResultOk);
        EXPECT_EQ(audioOf(format, path), audioBefore);
        ContentEntryTrackRef second = readFresh(path);
        EXPECT_TRUE(second->equals(ContentEntryRef(first.get())));
        EXPECT_EQ(second->getContainerSize(), first->getContainerSize());
        EXPECT_EQ(audio::only(audio::mutagenFrames(path), "PRIV:SOLVANE4").size(), expectedPriv.size());

        // The file now holds what a write of what it holds gives (the first
        // write's track had no playing time yet): not written again at all.
        expectWriteLeavesTheFile(second, path);
    }
}

TEST_F(TagFormatsTest, FilesTaggedByMutagenRead) {
    const char* const fixtures[] = {"tagged-v23.mp3", "tagged-v24.mp3", "tagged.aiff"};
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        const std::string path = audio::copyFixture(folder_, fixture);
        ContentEntryTrackRef t = readFresh(path);
        EXPECT_EQ(t->getTitle(), u"Caf\u00e9 Latin");
        EXPECT_EQ(t->getArtist(), u"\u00c4rtist \u2603");
        EXPECT_EQ(t->getAlbum(), u"Album \u00f8");
        EXPECT_EQ(t->getGrouping(), u"Grouping");
        EXPECT_EQ(t->getLabel(), u"Label");
        EXPECT_EQ(t->getComposer(), u"Composer \u00e9");
        EXPECT_EQ(t->getRemixer(), u"Remixer");
        EXPECT_EQ(t->getTrackNumber(), 3);
        EXPECT_EQ(t->getOfTracks(), 12);
        EXPECT_EQ(t->getGenre(), u"Techno");
        EXPECT_EQ(t->getBpm(), 126.0f);
        EXPECT_EQ(t->getBpmQuality(), 1.0f);
        EXPECT_EQ(t->getKey(), u"Am");
        EXPECT_EQ(t->getReleaseDatePacked(), packDate(2009, 3, 7));
        // The comment without a description, not the iTunNORM one.
        EXPECT_EQ(t->getComment(), u"Comment \u00fc");
        EXPECT_EQ(t->getLyrics(), u"La la \u00e4");
        EXPECT_EQ(t->getRanking(), 196);
        EXPECT_EQ(t->getPlayCount(), 12);
        EXPECT_GE(t->getPlaytime(), 0);
        ASSERT_FALSE(t->getCoverArtId().empty());
        EXPECT_TRUE(store_->hasCoverArt(t->getCoverArtId()));
        EXPECT_EQ(t->getContainerSize(), 0);
        // Serato's markers: cue 1 at 1000 and loop 2 from 2000 to 6000, on
        // an empty list, so written over it: the cue on hotcue 0, the loop
        // on the first free one.
        ASSERT_EQ(t->getCueCount(), 2);
        EXPECT_EQ(t->getCueAt(0)->getName(), u"Serato Cue 1");
        EXPECT_EQ(t->getCueAt(0)->getStart(), 1000.0);
        EXPECT_EQ(t->getCueAt(0)->getHotcue(), 0);
        EXPECT_EQ(t->getCueAt(1)->getName(), u"Serato Loop 2");
        EXPECT_EQ(t->getCueAt(1)->getStart(), 2000.0);
        EXPECT_EQ(t->getCueAt(1)->getLength(), 4000.0);
        EXPECT_EQ(t->getCueAt(1)->getHotcue(), 1);
    }
}

// The trace line a format gives up with, for the file at path.
std::string giveUpLine(const TagFileFormat& format, const char* action, const std::string& path, const std::string& why) {
    return std::string(kTagTraceChannel + 1) + ": " + format.name + " " + action + " " + path + ": " + why + "\n";
}

TEST_F(TagFormatsTest, ReadAndWriteRefuseWhatTheyCannotOpen) {
    for (const TagFileFormat& format : kTagFileFormats) {
        SCOPED_TRACE(format.name);
        const std::string extension = std::filesystem::path(format.tone).extension().string();
        const std::string missing = folder_.native("missing" + extension);
        ContentEntryTrackRef gone = makeTrack(HV::PAL::fromNative(missing));
        gone->setTitle(u"Kept");
        {
            capture::SinkCapture trace;
            EXPECT_EQ(read(gone), kTagResultFailed);
            EXPECT_EQ(write(gone), kTagResultFailed);
            EXPECT_EQ(trace.texts, (std::vector<std::string>{
                                       giveUpLine(format, "read", missing, "the file does not exist"),
                                       giveUpLine(format, "write", missing, "the file does not exist")}));
        }
        EXPECT_EQ(gone->getTitle(), u"Kept");
    }
    // Text under a format's name is not the format: neither read nor
    // written, and left as it was.
    struct Row {
        const char* name;
        const char* why;
    } rows[] = {
        {"text.mp3", "not MPEG audio: no MPEG audio frame"},
        {"text.aiff", "not an AIFF file: no FORM of type AIFF or AIFC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = folder_.native(row.name);
        scratch::writeBytes(text, std::string(4000, 'x'));
        const TagFileFormat& format = row.name == std::string("text.mp3") ? kMp3 : kAiff;
        capture::SinkCapture trace;
        ContentEntryTrackRef track = trackFor(text);
        EXPECT_EQ(read(track), kTagResultFailed);
        EXPECT_EQ(write(track), kTagResultFailed);
        EXPECT_EQ(scratch::readBytes(text), std::string(4000, 'x'));
        EXPECT_EQ(trace.texts, (std::vector<std::string>{giveUpLine(format, "read", text, row.why),
                                                         giveUpLine(format, "write", text, row.why)}));
    }
    // A FIFO, a device or a link to one is refused at once, never read (a
    // read of one would wait for ever) and never written; so is a file of
    // 2 GiB or more (sparse here), whose positions no longer fit.
    for (const TagFileFormat& format : kTagFileFormats) {
        const std::string extension = std::filesystem::path(format.tone).extension().string();
        const std::string fifo = folder_.native("fifo" + extension);
        scratch::makeFifo(fifo);
        const std::string zero = folder_.native("zero" + extension);
        std::filesystem::create_symlink("/dev/zero", zero);
        const std::string large = folder_.native("large" + extension);
        const std::string tone = scratch::readBytes(audio::fixture(format.tone));
        scratch::writeBytes(large, tone);
        constexpr std::uintmax_t kTwoGiB = std::uintmax_t{1} << 31;
        std::filesystem::resize_file(large, kTwoGiB);
        for (const std::string& special : {fifo, zero, large}) {
            SCOPED_TRACE(special);
            capture::SinkCapture trace;
            ContentEntryTrackRef track = makeTrack(HV::PAL::fromNative(special));
            track->setFileSize(1);
            EXPECT_EQ(read(track), kTagResultFailed);
            EXPECT_EQ(write(track), kTagResultFailed);
            ASSERT_FALSE(trace.texts.empty());
            EXPECT_EQ(trace.texts.front(),
                      giveUpLine(format, "read", special, "not a regular file of less than 2 GiB, or it cannot be read"));
        }
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        EXPECT_EQ(std::filesystem::file_size(large), kTwoGiB);
        std::ifstream head(large, std::ios::binary);
        std::string start(tone.size(), '\0');
        head.read(start.data(), static_cast<std::streamsize>(start.size()));
        EXPECT_EQ(start, tone);
        std::filesystem::remove(large);
        EXPECT_EQ(std::filesystem::read_symlink(zero), "/dev/zero");
    }
    // A track without a location has no file to read.
    EXPECT_EQ(readAudioFileTags(makeTrack(), TagReadRequest()), kTagResultFailed);
}

// Fills the file system holding folder, then frees exactly `leave` bytes.
void fillLeaving(const std::string& folder, std::size_t leave) {
    const std::string filler = folder + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    const auto size = std::filesystem::file_size(filler);
    std::filesystem::resize_file(filler, size > leave ? size - leave : 0);
}

TEST_F(TagFormatsTest, FailedWritesLeaveTheFileAsItWas) {
    struct Row {
        const char* name;
        // Prepares the situation; returns the folder that must hold nothing
        // but the file afterwards.
        std::function<std::string(const std::string& file)> prepare;
        // Why each format gives up.
        std::map<std::string, std::string> why;
    };
    std::unique_ptr<scratch::FileSizeLimit> limit;
    const std::vector<Row> rows = {
        {"read-only",
         [](const std::string& f) {
             ::chmod(f.c_str(), 0444);
             return std::filesystem::path(f).parent_path().string();
         },
         {{"MP3", "the file may not be replaced (read-only, or no room for a copy)"},
          {"AIFF", "the file may not be replaced (read-only, or no room for a copy)"}}},
        // The file's size fits below the limit, the file with the grown
        // tag does not: the new file's writes fail halfway.
        {"file size limit",
         [&](const std::string& f) {
             limit = std::make_unique<scratch::FileSizeLimit>(std::filesystem::file_size(f) + 200);
             return std::filesystem::path(f).parent_path().string();
         },
         {{"MP3", "the new file could not be written in full"},
          {"AIFF", "the new file could not be written in full"}}},
    };
    for (const TagFileFormat& format : kTagFileFormats) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(format.name) + ", " + row.name);
            const std::string sub = folder_.native(std::string(format.name) + "-" + std::to_string(&row - rows.data()));
            std::filesystem::create_directories(sub);
            const std::string path = sub + "/" + format.tagged;
            scratch::writeBytes(path, scratch::readBytes(audio::fixture(format.tagged)));
            ContentEntryTrackRef track = readFresh(path);
            fillTrack(*track);
            const std::string before = scratch::readBytes(path);
            const std::string clean = row.prepare(path);
            capture::SinkCapture trace;
            const ETagResult written = write(track);
            limit.reset();
            EXPECT_EQ(written, kTagResultFailed);
            EXPECT_EQ(scratch::readBytes(path), before);
            EXPECT_EQ(scratch::namesIn(clean), std::vector<std::string>{format.tagged});
            EXPECT_NE(std::find(trace.texts.begin(), trace.texts.end(), giveUpLine(format, "write", path, row.why.at(format.name))),
                      trace.texts.end())
                << (trace.texts.empty() ? std::string("no trace") : trace.texts.back());
        }
    }

    // A full disk, on a file system of its own: room for the copy and not
    // one page more.
    const std::string volume = folder_.native("volume");
    mounts::inPrivateTmpfs({{volume, 256 * 1024}}, [&] {
        for (const TagFileFormat& format : kTagFileFormats) {
            SCOPED_TRACE(std::string("full disk, ") + format.name);
            const std::string path = volume + "/" + format.tagged;
            scratch::writeBytes(path, scratch::readBytes(audio::fixture(format.tagged)));
            ContentEntryTrackRef track = readFresh(path);
            fillTrack(*track);
            const std::string before = scratch::readBytes(path);
            fillLeaving(volume, (before.size() + 4095) / 4096 * 4096);
            capture::SinkCapture trace;
            EXPECT_EQ(write(track), kTagResultFailed);
            EXPECT_EQ(scratch::readBytes(path), before);
            EXPECT_EQ(scratch::namesIn(volume), (std::vector<std::string>{"filler", format.tagged}));
            EXPECT_FALSE(trace.texts.empty());
            std::filesystem::remove(volume + "/filler");
            std::filesystem::remove(path);
        }
    });
}

// A write plans from the file as it is: when another program replaced the
// file after the read, the write does not work from what the read parsed.
TEST_F(TagFormatsTest, AWriteAfterTheFileChangedPlansFromTheFileAsItIsNow) {
    for (const TagFileFormat& format : kTagFileFormats) {
        SCOPED_TRACE(format.name);
        const std::string path = audio::copyFixture(folder_, format.tagged);
        ContentEntryTrackRef track = readFresh(path);
        // Another program puts a file of its own in the track's place.
        scratch::writeBytes(path + ".new", scratch::readBytes(audio::fixture(format.tone)));
        std::filesystem::rename(path + ".new", path);
        const std::string audioNow = audioOf(format, path);
        track->setTitle(u"After the change");
        ASSERT_EQ(write(track), kTagResultOk);
        EXPECT_EQ(audioOf(format, path), audioNow);
        EXPECT_EQ(audio::only(audio::mutagenFrames(path), "TIT2"), "After the change");
    }
}

// --- frames a write does not change -------------------------------------

// What mutagen reads, this program's container frame left out.
audio::FrameDump withoutContainer(audio::FrameDump dump) {
    dump.erase("PRIV:SOLVANE4");
    return dump;
}

// An ID3v2 tag built here, frame by frame, in version 2.3 or 2.4 (sizes as
// the version stores them, no unsynchronisation).
struct HandTag {
    int version;

    static std::string be32(std::uint32_t v) {
        return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    }
    static std::string syncsafe(std::uint32_t v) {
        return {static_cast<char>(v >> 21 & 0x7F), static_cast<char>(v >> 14 & 0x7F), static_cast<char>(v >> 7 & 0x7F),
                static_cast<char>(v & 0x7F)};
    }
    std::string size(std::size_t n) const {
        return version == 3 ? be32(static_cast<std::uint32_t>(n)) : syncsafe(static_cast<std::uint32_t>(n));
    }
    std::string frame(const std::string& id, const std::string& data, std::uint16_t flags = 0) const {
        return id + size(data.size()) + std::string{static_cast<char>(flags >> 8), static_cast<char>(flags)} + data;
    }
    std::string tag(const std::string& frames, std::size_t padding) const {
        return "ID3" + std::string{static_cast<char>(version), 0, 0} + syncsafe(static_cast<std::uint32_t>(frames.size() + padding)) +
               frames + std::string(padding, '\0');
    }
    // The frames of a tag at the start of bytes, each with its header, in
    // order.
    std::vector<std::string> frames(const std::string& bytes) const {
        std::vector<std::string> out;
        EXPECT_EQ(bytes.compare(0, 3, "ID3"), 0);
        EXPECT_EQ(bytes[3], version);
        std::size_t end = 10;
        for (int i = 6; i < 10; ++i) end = end << 7 | (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) & 0x7F);
        end = std::min<std::size_t>(end + 10, bytes.size());
        std::size_t at = 10;
        while (at + 10 <= end && bytes[at] != '\0') {
            std::size_t n = 0;
            for (std::size_t i = at + 4; i < at + 8; ++i)
                n = n << (version == 3 ? 8 : 7) | static_cast<unsigned char>(bytes[i]);
            out.push_back(bytes.substr(at, 10 + n));
            at += 10 + n;
        }
        return out;
    }
};

std::string utf16(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
}

// What exiftool reads of a file's ID3 tags, its values as stored ("(3)Dance",
// not the genre name): "[group] tag" -> value, a line each, this program's
// container frame left out.
std::map<std::string, std::string> exiftoolTags(const std::string& path) {
    const command::Result r =
        command::run("exiftool -q -q -a -s -G1 -n -ID3:all -charset utf8 " + command::quote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < r.output.size()) {
        std::size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = line.find(" : ");
        if (colon == std::string::npos || line.find(kContainerFrameOwner) != std::string::npos) continue;
        std::string key;
        for (const char c : line.substr(0, colon)) {
            if (c != ' ' || (!key.empty() && key.back() != ' ')) key += c;
        }
        key.erase(key.find_last_not_of(' ') + 1);
        out[key] += line.substr(colon + 3);
    }
    return out;
}

// A write that sets no field the tag carries (only the container changes)
// leaves every frame byte for byte (its encoding, flags and place), and a
// write that changes the title renders the title's frame alone anew: the
// other frames stay as they were, in their order. Readers we did not write
// read the same values before and after.
TEST_F(TagFormatsTest, FramesAWriteDoesNotChangeKeepTheirBytes) {
    struct Row {
        const char* name;
        const TagFileFormat& format;
        HandTag hand;
    } rows[] = {{"MP3, version 2.3", kMp3, {3}}, {"MP3, version 2.4", kMp3, {4}}, {"AIFF, version 2.3", kAiff, {3}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HandTag& h = row.hand;
        // "Discard this frame when the file is altered": 2.3 and 2.4 keep it
        // in different bits.
        const std::uint16_t fileAlter = h.version == 3 ? 0x4000 : 0x2000;
        const std::vector<std::string> frames = {
            h.frame("TIT2", std::string(1, '\0') + "Title"),
            h.frame("TCON", "\x01" + utf16(u"(3)Dance")),
            h.frame(h.version == 3 ? "TYER" : "TDRC", "\x01" + utf16(u"2007")),
            h.frame("TIT3", std::string(1, '\0')),
            h.frame("TOPE", "\x01"),
            h.frame("TEXT", "\x01\xFF\xFE"),
            h.frame("TCOP", std::string(1, '\0')),
            h.frame("TENC", std::string(1, '\0') + "Encoder", fileAlter),
            // A comment whose empty UTF-16 description has no byte-order mark.
            h.frame("COMM", std::string("\x01" "eng\0\0", 6) + utf16(u"Note")),
            h.frame("TPE1", "\x01" + utf16(u"Artist \u00e4")),
        };
        std::string joined;
        for (const std::string& f : frames) joined += f;
        const std::string tag = h.tag(joined, 64);

        const std::string path = folder_.native(std::string("kept-") + std::to_string(&row - rows) +
                                                std::filesystem::path(row.format.tone).extension().string());
        const std::string tone = scratch::readBytes(audio::fixture(row.format.tone));
        if (&row.format == &kMp3) {
            scratch::writeBytes(path, tag + tone);
        } else {
            std::string body;
            for (const auto& chunk : audio::aiffChunks(tone)) body += chunk.second;  // the form type first
            const std::string chunk = "ID3 " + HandTag::be32(static_cast<std::uint32_t>(tag.size())) + tag +
                                      (tag.size() % 2 ? std::string(1, '\0') : std::string());
            body += chunk;
            scratch::writeBytes(path, "FORM" + HandTag::be32(static_cast<std::uint32_t>(body.size())) + body);
        }
        const auto tagOf = [&](const std::string& file) {
            if (&row.format == &kMp3) return file;
            for (const auto& [id, bytes] : audio::aiffChunks(file)) {
                if (id == "ID3 ") return bytes.substr(8);
            }
            return std::string();
        };
        const audio::FrameDump mutagenBefore = audio::mutagenFrames(path);
        const std::map<std::string, std::string> exifBefore = exiftoolTags(path);
        ASSERT_EQ(audio::only(mutagenBefore, "TCON"), "Dance");
        ASSERT_EQ(exifBefore.at(h.version == 3 ? "[ID3v2_3] Genre" : "[ID3v2_4] Genre"), "(3)Dance");

        // The container alone changes.
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getGenre(), u"Dance");
        track->insertCue(makeCue(u"Added", ContentEntryTrackCue::kTypeCue, 1500.0, 0.0, -1, 5), false);
        ASSERT_EQ(write(track), kTagResultOk);
        std::vector<std::string> after = h.frames(tagOf(scratch::readBytes(path)));
        ASSERT_EQ(after.size(), frames.size() + 1);
        EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1), frames);
        EXPECT_EQ(after.back().substr(0, 4), "PRIV");
        EXPECT_EQ(withoutContainer(audio::mutagenFrames(path)), withoutContainer(mutagenBefore));
        EXPECT_EQ(exiftoolTags(path), exifBefore);

        // The title changes: its frame alone is rendered anew.
        track = readFresh(path);
        track->setTitle(u"Other");
        ASSERT_EQ(write(track), kTagResultOk);
        std::vector<std::string> others;
        for (const std::string& f : h.frames(tagOf(scratch::readBytes(path)))) {
            if (f.compare(0, 4, "TIT2") != 0 && f.compare(0, 4, "PRIV") != 0) others.push_back(f);
        }
        EXPECT_EQ(others, std::vector<std::string>(frames.begin() + 1, frames.end()));
        audio::FrameDump mutagenAfter = audio::mutagenFrames(path);
        EXPECT_EQ(audio::only(mutagenAfter, "TIT2"), "Other");
        mutagenAfter.erase("TIT2");
        audio::FrameDump mutagenExpected = withoutContainer(mutagenBefore);
        mutagenExpected.erase("TIT2");
        EXPECT_EQ(withoutContainer(mutagenAfter), mutagenExpected);
    }
}

// zlib's stream of count zero bytes.
std::string deflatedZeros(std::size_t count) {
    const std::string zeros(count, '\0');
    uLongf size = compressBound(static_cast<uLong>(count));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()),
                        static_cast<uLong>(count), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// A file that would make TagLib take more memory than a read may (a tag that
// claims 256 MB, a frame that inflates a thousandfold, millions of items or
// chunks) is refused before TagLib takes it: neither read nor written, left
// as it was, and the trace says why.
TEST_F(TagFormatsTest, FilesTagLibWouldTakeTooMuchOfAreRefused) {
    const HandTag h{3};
    const std::string mp3 = scratch::readBytes(audio::fixture("tone.mp3"));
    const std::string title = h.frame("TIT2", std::string(1, '\0') + "Title");
    const std::string inflating = h.frame("APIC", HandTag::be32(65u << 20) + deflatedZeros(65u << 20), 0x0080);
    // A tag whose header claims the most a syncsafe size holds.
    std::string claims256 = h.tag(title, 16);
    claims256.replace(6, 4, HandTag::syncsafe((1u << 28) - 1));
    // An APE tag whose footer counts more items than a tag may hold.
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    const std::string apeItems(5000, '\0');
    const std::string ape = apeItems + "APETAGEX" + le32(2000) + le32(static_cast<std::uint32_t>(apeItems.size() + 32)) +
                            le32(100000) + le32(0) + std::string(8, '\0');
    // An AIFF file whose chunks TagLib would list one by one.
    std::string aiffBody = "AIFF";
    for (const auto& chunk : audio::aiffChunks(scratch::readBytes(audio::fixture("tone.aiff")))) {
        if (chunk.first != "FORM") aiffBody += chunk.second;
    }
    std::string manyChunks = "FORM" + HandTag::be32(static_cast<std::uint32_t>(aiffBody.size())) + aiffBody;
    for (int i = 0; i <= 65536; ++i) manyChunks += "APPL" + HandTag::be32(0);
    const std::string aiffTag = h.tag(title + inflating, 0);
    const std::string aiffWithTag = "FORM" +
                                    HandTag::be32(static_cast<std::uint32_t>(aiffBody.size() + 8 + aiffTag.size() + aiffTag.size() % 2)) +
                                    aiffBody + "ID3 " + HandTag::be32(static_cast<std::uint32_t>(aiffTag.size())) + aiffTag +
                                    std::string(aiffTag.size() % 2, '\0');
    struct Row {
        const char* name;
        std::string bytes;
        const char* format;
        std::string why;
    } rows[] = {
        {"claims.mp3", claims256 + mp3, "MP3",
         "the ID3v2 tag claims " + std::to_string((1u << 28) - 1 + 10) + " bytes, more than the 64 MiB a tag may hold"},
        {"inflates.mp3", h.tag(title + inflating, 0) + mp3, "MP3",
         "the ID3v2 tag's frames hold more than 64 MiB once inflated (APIC)"},
        {"ape-items.mp3", mp3 + ape, "MP3", "the APE tag counts 100000 items, more than the 65536 a tag may hold"},
        {"chunks.aiff", manyChunks, "AIFF", "more than 65536 chunks"},
        {"inflates.aiff", aiffWithTag, "AIFF", "the ID3v2 tag's frames hold more than 64 MiB once inflated (APIC)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectLeftAlone(row.name, row.bytes, row.format, row.why);
    }
}

// Bytes in front of an MP3's tag (left by some other writer) stay in front
// of it, and the new tag takes the old one's place.
TEST_F(TagFormatsTest, Mp3TagBehindLeadingBytesIsRewrittenInPlace) {
    const std::string path = audio::copyFixture(folder_, "tagged-v24.mp3");
    const std::string lead = "JUNKJUNK";
    const std::string original = scratch::readBytes(path);
    scratch::writeBytes(path, lead + original);
    ContentEntryTrackRef t = readFresh(path);
    ASSERT_EQ(t->getTitle(), u"Caf\u00e9 Latin");
    t->setTitle(u"Moved on");
    ASSERT_EQ(write(t), kTagResultOk);
    const std::string after = scratch::readBytes(path);
    ASSERT_EQ(after.compare(0, lead.size(), lead), 0);
    EXPECT_EQ(audio::afterId3v2(after.substr(lead.size())), audio::afterId3v2(original));
    EXPECT_EQ(readFresh(path)->getTitle(), u"Moved on");
}

}  // namespace
}  // namespace HV::DB
