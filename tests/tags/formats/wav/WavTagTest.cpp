// WAV tags on files whose chunks the tests lay out by hand, and on files
// sox makes: the INFO items and the container read into the track, a write
// that keeps every chunk but the INFO list and keeps what it did not change,
// and the files a write must leave alone.
#include <gtest/gtest.h>

#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include <zlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Capture.h"
#include "common/Command.h"
#include "common/Scratch.h"
#include "tags/formats/wav/WavId3Chunk.h"
#include "tags/formats/wav/WavLayoutCheck.h"
#include "tags/formats/wav/WavTag.h"
#include "tags/TagFileTest.h"
#include "tags/TagTrace.h"

namespace HV::DB {
namespace {

using KRN::WString;

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::uint32_t getLe32(const std::string& b, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(b[at])} | std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 8 |
           std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 16 |
           std::uint32_t{static_cast<unsigned char>(b[at + 3])} << 24;
}
// A chunk: id, little-endian size, payload, pad byte.
std::string chunk(const std::string& id, const std::string& payload) {
    return id + le32(static_cast<std::uint32_t>(payload.size())) + payload + (payload.size() % 2 ? std::string(1, '\0') : "");
}
std::string list(const std::string& type, const std::string& chunks) { return chunk("LIST", type + chunks); }
std::string riff(const std::string& chunks) { return chunk("RIFF", "WAVE" + chunks); }
const std::string kFmt = chunk("fmt ", std::string("\x01\x00\x01\x00\x44\xAC\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16));
std::string audioData() {
    std::string samples(400, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(i * 13 + 7);
    return chunk("data", samples);
}
std::string containerChunk(const std::string& bytes) { return chunk("HVSL", chunk("HVCB", chunk("data", bytes))); }

// An ID3v2 tag holding Serato's markers object: cue 1 at startMs.
std::string id3WithMarkers(std::uint32_t startMs) {
    std::string object = std::string("\x02\x05", 2) + std::string("\0\0\0\x0E", 4);
    for (int i = 0; i < 14; ++i) {
        std::string entry(22, '\0');
        entry[0] = i == 0 ? 0 : 0x7F;
        for (int d = 0; d < 4; ++d) entry[1 + d] = static_cast<char>((startMs >> (7 * (3 - d))) & 0x7F);
        entry[5] = 0x7F;
        object += entry;
    }
    TagLib::ID3v2::Tag tag;
    auto* frame = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
    frame->setMimeType("application/octet-stream");
    frame->setDescription("Serato Markers_");
    frame->setObject(TagLib::ByteVector(object.data(), static_cast<unsigned int>(object.size())));
    tag.addFrame(frame);
    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v3);
    return std::string(bytes.data(), bytes.size());
}

// An ID3v2.3 tag as taggers put one into a WAV file's ID3 chunk: the title
// (a tab in it, which a read makes a blank), artist, album, a genre by its
// number, a comment, track, date (stored as TYER and TDAT), BPM and key.
std::string id3WithValues() {
    TagLib::ID3v2::Tag tag;
    const auto text = [&](const char* id, const char* value) {
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
        frame->setText(TagLib::String(value, TagLib::String::UTF8));
        tag.addFrame(frame);
    };
    text("TIT2", "Tagged\tTitle");
    text("TPE1", "Tagged Artist");
    text("TALB", "Tagged Album");
    text("TCON", "17");
    text("TRCK", "4/12");
    text("TDRC", "2019-05-03");
    text("TBPM", "126");
    text("TKEY", "8A");
    auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    comment->setLanguage("eng");
    comment->setText("Tagged comment");
    tag.addFrame(comment);
    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v3);
    return std::string(bytes.data(), bytes.size());
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An ID3v2.3 tag of frames laid out by hand.
struct RawFrame {
    std::string id;
    std::uint16_t flags;
    std::string data;
};
// after: bytes behind the frames, inside the tag.
std::string rawId3v23(const std::vector<RawFrame>& frames, const std::string& after = "") {
    std::string body;
    for (const RawFrame& f : frames) {
        body += f.id + be32(static_cast<std::uint32_t>(f.data.size())) + static_cast<char>(f.flags >> 8) +
                static_cast<char>(f.flags) + f.data;
    }
    body += after;
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string head = "ID3\x03";
    head += '\0';
    head += '\0';
    for (int shift = 21; shift >= 0; shift -= 7) head += static_cast<char>((size >> shift) & 0x7F);
    return head + body;
}
// A version 2.3 frame compressed: the flag, and as its data the size it
// states, then zlib's stream of the text.
constexpr std::uint16_t kCompressed = 0x0080;
std::string compressedFrameData(const std::string& text, std::uint32_t stated) {
    uLongf packed = compressBound(static_cast<uLong>(text.size()));
    std::string stream(packed, '\0');
    compress2(reinterpret_cast<Bytef*>(stream.data()), &packed, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 9);
    stream.resize(packed);
    return be32(stated) + stream;
}
// Compressed frames whose zlib streams each run on to the end of the tag:
// empty stored blocks, and at the end of each frame a stored block of the 16
// bytes that follow it (the next frame's header, its stated size and the
// start of its own stream).
std::vector<RawFrame> framesRunningOn(const std::string& id, std::size_t count, std::size_t frameBytes) {
    const std::string emptyBlock("\0\0\0\xFF\xFF", 5);
    std::vector<RawFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        std::string data = be32(100) + "\x78\x01";
        while (data.size() + 2 * emptyBlock.size() <= frameBytes) data += emptyBlock;
        if (i + 1 < count) data += std::string("\0\x10\0\xEF\xFF", 5);
        frames.push_back({id, kCompressed, data});
    }
    return frames;
}

// An ID3v1 tag, as some taggers append one behind the RIFF form.
std::string id3v1(const std::string& title) {
    std::string tag = "TAG" + title;
    tag.resize(127, '\0');
    return tag + '\x11';
}

class WavTagTest : public TagFileTest {
protected:
    // The bytes written to a file of that name in a folder of its own (a
    // refused write must leave nothing beside it); its native path.
    std::string putAlone(const std::string& name, const std::string& bytes) {
        static int folders = 0;
        const std::string sub = folder_.native("own" + std::to_string(folders++));
        std::filesystem::create_directories(sub);
        const std::string path = sub + "/" + name;
        scratch::writeBytes(path, bytes);
        return path;
    }

    static std::size_t count(const std::string& file, const std::string& bytes) {
        std::size_t n = 0;
        for (std::size_t at = file.find(bytes); at != std::string::npos; at = file.find(bytes, at + 1)) ++n;
        return n;
    }
};

TEST_F(WavTagTest, InfoItemsContainerAndMarkersAreRead) {
    ContentEntryTrackRef source = makeTrack();
    source->setComment(u"Container comment");
    source->setBpm(126.0f);
    const std::string box = container(source);
    const std::string items = chunk("INAM", "Title") + chunk("IART", "Artist") + chunk("IPRD", "Album") +
                              chunk("IGNR", "Techno") + chunk("ICMT", "Item comment") + containerChunk(box);
    struct Row {
        const char* what;
        std::string file;
        std::function<void(const ContentEntryTrack&)> expect;
    };
    const std::vector<Row> rows = {
        {"items win over the container; markers from the id3 chunk",
         riff(kFmt + list("INFO", items) + chunk("id3 ", id3WithMarkers(1500)) + audioData()),
         [&](const ContentEntryTrack& t) {
             EXPECT_EQ(t.getTitle(), u"Title");
             EXPECT_EQ(t.getArtist(), u"Artist");
             EXPECT_EQ(t.getAlbum(), u"Album");
             EXPECT_EQ(t.getGenre(), u"Techno");
             EXPECT_EQ(t.getComment(), u"Item comment");
             EXPECT_EQ(t.getBpm(), 126.0f);
             EXPECT_EQ(t.getContainerSize(), static_cast<std::int32_t>(box.size()));
             ASSERT_EQ(t.getCueCount(), 1);
             EXPECT_EQ(t.getCueAt(0)->getStart(), 1500.0);
         }},
        {"a length word after INFO", riff(kFmt + list("INFO", le32(static_cast<std::uint32_t>(items.size())) + items) + audioData()),
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getTitle(), u"Title"); }},
        {"markers from an upper-case 'ID3 ' chunk, where TagLib's taggers put the tag",
         riff(kFmt + chunk("ID3 ", id3WithMarkers(1500)) + audioData()),
         [](const ContentEntryTrack& t) {
             ASSERT_EQ(t.getCueCount(), 1);
             EXPECT_EQ(t.getCueAt(0)->getStart(), 1500.0);
         }},
        {"a chunk of size 0 ends its level", riff(kFmt + list("INFO", chunk("IART", "") + chunk("INAM", "Late")) + audioData()),
         [](const ContentEntryTrack& t) { EXPECT_EQ(t.getTitle(), u"Kept"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = put("read.wav", row.file);
        ContentEntryTrackRef track = trackFor(path);
        track->setTitle(u"Kept");
        ASSERT_EQ(read(track), kTagResultOk);
        row.expect(*track);
    }
}

// Whatever the file holds, every chunk but the INFO list stays byte for
// byte and in its place in the order; what was written reads back, and a
// second write of what the file holds writes nothing.
TEST_F(WavTagTest, AWriteKeepsEveryOtherChunk) {
    TagLib::ID3v2::Tag other;
    other.setTitle("Another program's tag");
    const TagLib::ByteVector otherBytes = other.render(TagLib::ID3v2::v3);
    const std::string id3 = chunk("id3 ", std::string(otherBytes.data(), otherBytes.size()));
    const std::string adtl = list("adtl", chunk("labl", std::string("\1\0\0\0Cue", 7)));
    const std::string odd = chunk("odd ", "xyz");
    struct Row {
        const char* what;
        std::string file;
        std::vector<std::string> kept;  // in their order
    };
    const Row rows[] = {
        {"no LIST: a new INFO list at the end", riff(kFmt + audioData()), {kFmt, audioData()}},
        {"an adtl list, an id3 chunk, an odd chunk, free chunks",
         riff(kFmt + chunk("free", std::string(10, '\0')) + adtl + id3 + odd + audioData()),
         {kFmt, adtl, id3, odd, audioData()}},
        {"an INFO list with another program's item in front of the audio",
         riff(kFmt + list("INFO", chunk("ISFT", "Lavf") + chunk("INAM", "Old")) + audioData()),
         {kFmt, chunk("ISFT", "Lavf"), audioData()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = put("write.wav", row.file);
        ContentEntryTrackRef track = readFresh(path);
        fillTrack(*track);
        track->setTitle(u"Odd title");  // 9 bytes: a pad byte follows
        ASSERT_EQ(write(track), kTagResultOk);
        const std::string after = scratch::readBytes(path);

        std::size_t at = 0;
        for (const std::string& kept : row.kept) {
            const std::size_t found = after.find(kept, at);
            ASSERT_NE(found, std::string::npos);
            at = found + kept.size();
        }
        EXPECT_EQ(getLe32(after, 4), after.size() - 8) << "the RIFF size";
        EXPECT_TRUE(has(after, chunk("INAM", "Odd title")));
        EXPECT_FALSE(has(after, "free"));
        EXPECT_EQ(count(after, "trkn"), 1u);
        EXPECT_EQ(count(after, "HVSL"), 1u);

        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), u"Odd title");
        EXPECT_EQ(back->getArtist(), u"Artist");
        EXPECT_EQ(back->getKey(), u"off");
        EXPECT_TRUE(back->getCueList().equals(track->getCueList()));
        expectWriteLeavesTheFile(back, path);
    }
}

// Items the write did not change stay as another program wrote them; a
// changed one is written anew at the end of the list.
TEST_F(WavTagTest, AWriteChangesOnlyWhatChanged) {
    // ffmpeg writes its items with a terminating NUL.
    const std::string artist = chunk("IART", std::string("Artist\0", 7));
    const std::string genre = chunk("IGNR", "Techno");
    const std::string path = put("changed.wav", riff(kFmt + list("INFO", artist + chunk("INAM", "Old") + genre) + audioData()));
    ContentEntryTrackRef track = readFresh(path);
    track->setTitle(u"New");
    ASSERT_EQ(write(track), kTagResultOk);
    const std::string after = scratch::readBytes(path);
    const std::size_t keptArtist = after.find(artist);
    const std::size_t keptGenre = after.find(genre);
    const std::size_t title = after.find(chunk("INAM", "New"));
    ASSERT_NE(keptArtist, std::string::npos);
    ASSERT_NE(keptGenre, std::string::npos);
    ASSERT_NE(title, std::string::npos);
    EXPECT_LT(keptArtist, keptGenre);
    EXPECT_GT(title, keptGenre);
    EXPECT_FALSE(has(after, "Old"));

    // A write of the container only leaves the items.
    ContentEntryTrackRef back = readFresh(path);
    back->setTitle(u"Not written");
    ASSERT_EQ(write(back, kTagWriteContainer, ETagFieldWrite::kContainerOnly), kTagResultOk);
    EXPECT_TRUE(has(scratch::readBytes(path), chunk("INAM", "New")));
}

// A write judges and puts its items as a read sees them: over every INFO
// list (the later one's values win), into the last list, and in front of an
// item of size 0, where a read stops; what a read does not see stays.
TEST_F(WavTagTest, AWriteSeesTheItemsAsAReadDoes) {
    struct Row {
        const char* what;
        std::string file;
        WString readTitle;
        std::vector<std::string> kept;  // in their order
    };
    const std::string firstTitle = chunk("INAM", "First");
    const std::string secondTitle = chunk("INAM", "Second");
    const std::string late = chunk("INAM", "Late Title");
    const std::vector<Row> rows = {
        {"two INFO lists",
         riff(kFmt + list("INFO", firstTitle + chunk("ISFT", "Tool") + chunk("IPRD", "Album")) + audioData() +
              list("INFO", chunk("ISFT", "Other") + secondTitle)),
         u"Second",
         {firstTitle, chunk("ISFT", "Tool"), chunk("IPRD", "Album"), chunk("ISFT", "Other"), secondTitle}},
        {"an item of size 0 before the title", riff(kFmt + list("INFO", chunk("IART", "") + late) + audioData()),
         u"size0", {chunk("IART", ""), late}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = put(std::string(row.readTitle == u"size0" ? "size0" : "lists") + ".wav", row.file);
        ContentEntryTrackRef track = readFresh(path);
        ASSERT_EQ(track->getTitle(), row.readTitle);
        ASSERT_EQ(write(track), kTagResultOk);
        std::string after = scratch::readBytes(path);
        std::size_t at = 0;
        for (const std::string& kept : row.kept) {
            const std::size_t found = after.find(kept, at);
            ASSERT_NE(found, std::string::npos) << "lost or moved: " << kept.substr(0, 4);
            at = found + kept.size();
        }
        EXPECT_EQ(count(after, "HVSL"), 1u);
        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), row.readTitle);
        EXPECT_GT(back->getContainerSize(), 0);

        back->setTitle(u"New");
        ASSERT_EQ(write(back), kTagResultOk);
        EXPECT_EQ(readFresh(path)->getTitle(), u"New");
        EXPECT_EQ(count(scratch::readBytes(path), "HVSL"), 1u);
        expectWriteLeavesTheFile(readFresh(path), path);
    }
}

// Two WAV files joined end to end: a read walks the second form as the
// first and takes its items and container over the first's. A write, which
// changes the first form only and keeps the second byte for byte, is
// refused where a read of it would not take what was written, and goes
// ahead where it would.
TEST_F(WavTagTest, AFormBehindTheFirstIsReadAndNotContradicted) {
    ContentEntryTrackRef other = makeTrack();
    other->setComment(u"The second form's container");
    const std::string first = riff(kFmt + list("INFO", chunk("INAM", "First")) + audioData());
    const struct {
        const char* what;
        std::string second;
        WString readTitle;
        WString writtenTitle;
        const char* why;  // null: written
    } rows[] = {
        {"the second form holds a container", riff(kFmt + list("INFO", containerChunk(container(other))) + audioData()),
         u"First", u"First", "a read of the planned file does not take the container as written"},
        {"the second form's title is not the one written", riff(kFmt + list("INFO", chunk("INAM", "Second")) + audioData()),
         u"Second", u"First", "a read of the planned file does not take the items as written"},
        {"the second form's title is the one written", riff(kFmt + list("INFO", chunk("INAM", "Second")) + audioData()),
         u"Second", u"Second", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = putAlone("joined.wav", first + row.second);
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), row.readTitle);
        track->setTitle(row.writtenTitle);
        track->setArtist(u"Artist");
        if (row.why) {
            expectWriteRefused(track, "WAV", row.why);
            continue;
        }
        ASSERT_EQ(write(track), kTagResultOk);
        const std::string after = scratch::readBytes(path);
        ASSERT_GE(after.size(), row.second.size());
        EXPECT_EQ(after.substr(after.size() - row.second.size()), row.second);
        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), u"Second");
        EXPECT_EQ(back->getArtist(), u"Artist");
        EXPECT_EQ(container(back), container(track));
        expectWriteLeavesTheFile(back, path);
    }
}

// A file tagged in an ID3 chunk ('id3 ' as mutagen writes it, 'ID3 ' as
// kid3 does): a read takes the title, artist, album, genre, comment, track
// number, date, BPM and key from the text frames of the first such chunk
// that has some, where the INFO list does not give them. A write copies the
// title, album, artist, genre, comment and track number the INFO list does
// not give into it, as a read takes them (the title cleaned, the genre's
// name for its number), since readers that find an INFO list no longer
// look at the ID3 chunk; an item that gives a value stays, the ID3 chunk
// stays byte for byte, and a second write leaves the file.
TEST_F(WavTagTest, AnId3ChunkGivesWhatTheInfoListLacks) {
    const std::string tag = id3WithValues();
    TagLib::ID3v2::Tag second;
    second.setTitle("Second chunk");
    second.setAlbum("Second album");
    const TagLib::ByteVector secondBytes = second.render(TagLib::ID3v2::v3);
    const std::string secondTag(secondBytes.data(), secondBytes.size());
    const std::string trackNumber = chunk("trkn", std::string("\0\x04\0\x0C", 4));  // 4 of 12
    const std::string copiedTail = chunk("IGNR", "Rock") + chunk("ICMT", "Tagged comment") + trackNumber + "HVSL";
    const std::string allCopied = chunk("INAM", "Tagged Title") + chunk("IPRD", "Tagged Album") +
                                  chunk("IART", "Tagged Artist") + copiedTail;
    const struct {
        const char* what;
        std::string file;
        WString title;
        WString artist;
        std::string items;  // the INFO list's items after the write, up to the container
        std::string kept{};  // an item of another list, kept as it is
    } rows[] = {
        {"an 'id3 ' chunk alone", riff(kFmt + audioData() + chunk("id3 ", tag)), u"Tagged Title", u"Tagged Artist",
         allCopied},
        {"an 'ID3 ' chunk alone", riff(kFmt + audioData() + chunk("ID3 ", tag)), u"Tagged Title", u"Tagged Artist",
         allCopied},
        {"INFO gives the title, its artist is empty",
         riff(kFmt + list("INFO", chunk("INAM", "Info Title") + chunk("IART", std::string(1, '\0'))) + audioData() +
              chunk("id3 ", tag)),
         u"Info Title", u"Tagged Artist",
         chunk("INAM", "Info Title") + chunk("IPRD", "Tagged Album") + chunk("IART", "Tagged Artist") + copiedTail},
        {"INFO gives the artist in an earlier list, a later list's artist is empty",
         riff(kFmt + list("INFO", chunk("IART", "Early Artist")) + audioData() +
              list("INFO", chunk("IART", std::string(1, '\0'))) + chunk("id3 ", tag)),
         u"Tagged Title", u"Tagged Artist",
         chunk("IART", std::string(1, '\0')) + chunk("INAM", "Tagged Title") + chunk("IPRD", "Tagged Album") +
             copiedTail,
         chunk("IART", "Early Artist")},
        {"INFO's track number item stays where it is",
         riff(kFmt + list("INFO", trackNumber) + audioData() + chunk("id3 ", tag)), u"Tagged Title", u"Tagged Artist",
         trackNumber + chunk("INAM", "Tagged Title") + chunk("IPRD", "Tagged Album") +
             chunk("IART", "Tagged Artist") + chunk("IGNR", "Rock") + chunk("ICMT", "Tagged comment") + "HVSL"},
        {"two ID3 chunks: the first one's values",
         riff(kFmt + chunk("ID3 ", tag) + audioData() + chunk("id3 ", secondTag)), u"Tagged Title", u"Tagged Artist",
         allCopied},
        {"Serato's chunk with its markers alone, then one with text frames",
         riff(kFmt + chunk("id3 ", id3WithMarkers(1500)) + audioData() + chunk("ID3 ", tag)), u"Tagged Title",
         u"Tagged Artist", allCopied},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = put("id3.wav", row.file);
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), row.title);
        EXPECT_EQ(track->getArtist(), row.artist);
        EXPECT_EQ(track->getAlbum(), u"Tagged Album");
        EXPECT_EQ(track->getGenre(), u"Rock");
        EXPECT_EQ(track->getComment(), u"Tagged comment");
        EXPECT_EQ(track->getTrackNumber(), 4);
        EXPECT_EQ(track->getOfTracks(), 12);
        EXPECT_EQ(track->getReleaseDatePacked(), 2019 << 16 | 5 << 8 | 3);
        EXPECT_EQ(track->getBpm(), 126.0f);
        EXPECT_EQ(track->getKey(), u"8A");

        ASSERT_EQ(write(track), kTagResultOk);
        const std::string after = scratch::readBytes(path);
        EXPECT_TRUE(has(after, row.items));
        EXPECT_EQ(count(after, "HVSL"), 1u);
        EXPECT_TRUE(has(after, tag));
        if (!row.kept.empty()) {
            EXPECT_TRUE(has(after, row.kept));
        }
        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), row.title);
        EXPECT_EQ(back->getArtist(), row.artist);
        EXPECT_EQ(back->getGenre(), u"Rock");
        EXPECT_EQ(back->getTrackNumber(), 4);
        EXPECT_EQ(back->getReleaseDatePacked(), 2019 << 16 | 5 << 8 | 3);
        expectWriteLeavesTheFile(back, path);

        // A title changed goes into the INFO list, which a read takes first.
        back->setTitle(u"New");
        ASSERT_EQ(write(back), kTagResultOk);
        EXPECT_TRUE(has(scratch::readBytes(path), chunk("INAM", "New")));
        EXPECT_TRUE(has(scratch::readBytes(path), tag));
        EXPECT_EQ(readFresh(path)->getTitle(), u"New");
    }
}

// What an ID3 chunk gives is copied into the INFO list by a write of the
// container alone too, and only where a text item would give it back whole:
// a title an item would cut at 1,023 bytes stays in the ID3 chunk alone.
TEST_F(WavTagTest, AnId3ValueIsCopiedOnlyWhereAnItemGivesItBackWhole) {
    TagLib::ID3v2::Tag tag;
    const std::string longTitle(1100, 't');
    tag.setTitle(TagLib::String(longTitle));
    tag.setArtist("Tagged Artist");
    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v4);
    const std::string id3(bytes.data(), bytes.size());
    const std::string path = put("long.wav", riff(kFmt + audioData() + chunk("id3 ", id3)));
    ContentEntryTrackRef track = readFresh(path);
    ASSERT_EQ(track->getTitle(), WString(longTitle.begin(), longTitle.end()));
    ASSERT_EQ(write(track, kTagWriteContainer, ETagFieldWrite::kContainerOnly), kTagResultOk);
    const std::string after = scratch::readBytes(path);
    EXPECT_TRUE(has(after, chunk("IART", "Tagged Artist") + "HVSL"));
    EXPECT_FALSE(has(after, "INAM"));
    EXPECT_TRUE(has(after, id3));
    ContentEntryTrackRef back = readFresh(path);
    EXPECT_EQ(back->getTitle(), WString(longTitle.begin(), longTitle.end()));
    expectWriteLeavesTheFile(back, path);
}

// Bytes behind the RIFF form that are no whole chunk (an ID3v1 tag some
// taggers append, a header whose size runs past the file, a few stray
// bytes) end a read's walk, and a write keeps them byte for byte.
TEST_F(WavTagTest, BytesBehindTheFormThatAreNoChunkAreKept) {
    const std::string box = container(makeTrack());
    const std::string form = riff(kFmt + list("INFO", chunk("INAM", "Title") + containerChunk(box)) +
                                  chunk("id3 ", id3WithMarkers(1500)) + audioData());
    const struct {
        const char* what;
        std::string tail;
    } rows[] = {
        {"an ID3v1 tag", id3v1("Appended")},
        {"a header whose size runs past the file", "junk" + le32(4096) + "tail"},
        {"three stray bytes", "abc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = put("tail.wav", form + row.tail);
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), u"Title");
        EXPECT_EQ(track->getContainerSize(), static_cast<std::int32_t>(box.size()));
        ASSERT_EQ(track->getCueCount(), 1);

        track->setTitle(u"New title");
        ASSERT_EQ(write(track), kTagResultOk);
        const std::string after = scratch::readBytes(path);
        ASSERT_GT(after.size(), row.tail.size());
        EXPECT_EQ(after.substr(after.size() - row.tail.size()), row.tail);
        EXPECT_EQ(getLe32(after, 4), after.size() - 8 - row.tail.size()) << "the RIFF size";
        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), u"New title");
        EXPECT_TRUE(back->getCueList().equals(track->getCueList()));
        expectWriteLeavesTheFile(back, path);
    }
}

// An ID3 chunk or a container larger than a read takes into memory, and an
// ID3 chunk whose frames would make TagLib take more than the bound (text
// frames TagLib splits into an object a part, a compressed frame that
// inflates past it, whatever size it states or wherever its stream ends,
// compressed frames whose streams together run over more than a chunk may
// hold): the file is refused by the
// read and the write, left byte for byte, and the trace says why. A
// compressed frame within the bound is read.
TEST_F(WavTagTest, FilesBeyondTheReadsBoundsAreRefused) {
    const std::string front = riff(kFmt + audioData());
    const std::string atEnd = std::to_string(front.size());  // where a chunk behind the audio starts
    const auto withChunk = [&](const std::string& chunkBytes) { return riff(kFmt + audioData() + chunkBytes); };
    {
        const std::string tag = rawId3v23({{"TIT2", kCompressed, compressedFrameData(std::string(1, '\0') + "Packed", 7)}});
        const std::string path = put("packed.wav", withChunk(chunk("id3 ", tag)));
        EXPECT_EQ(readFresh(path)->getTitle(), u"Packed");
    }
    std::string parts(1, '\0');
    for (std::uint32_t i = 0; i < kMaxId3ChunkFrameBytes / 2; ++i) parts += std::string("a\0", 2);
    const std::string inflating = std::string(1, '\0') + std::string(kMaxId3ChunkFrameBytes, 'a');
    const std::string tooLarge = "its frames this program reads take more than 1048576 bytes (at the 'TIT2' frame)";
    // A stream that goes on behind its frame, which TagLib inflates to the
    // end of the tag.
    const std::string stream = compressedFrameData(inflating, 16);
    const std::string ranOn = "its compressed frames this program reads run over more than 67108864 bytes of it "
                              "together (at the 'TIT2' frame)";
    const std::string box = container(makeTrack());
    const std::string largeBox = box + std::string(kMaxTagValueBytes + 2 - box.size(), '\0');
    const std::string boxAt = std::to_string(12 + kFmt.size() + 8 + 4 + 8 + 8);
    const struct {
        const char* what;
        std::string file;
        std::string why;
    } rows[] = {
        {"text frames that TagLib takes apart", withChunk(chunk("id3 ", rawId3v23({{"TIT2", 0, parts}}))),
         "the 'id3 ' chunk at " + atEnd + ": " + tooLarge},
        {"a compressed frame that inflates past the bound",
         withChunk(chunk("ID3 ", rawId3v23({{"TCON", 0, std::string(1, '\0') + "Techno"},
                                            {"TIT2", kCompressed, compressedFrameData(inflating, 16)}}))),
         "the 'ID3 ' chunk at " + atEnd + ": " + tooLarge},
        {"a compressed frame whose stream runs on behind it",
         withChunk(chunk("id3 ", rawId3v23({{"TIT2", kCompressed, stream.substr(0, 12)}}, stream.substr(12)))),
         "the 'id3 ' chunk at " + atEnd + ": " + tooLarge},
        {"compressed frames whose streams run on over the tag",
         withChunk(chunk("id3 ", rawId3v23(framesRunningOn("TIT2", 200, 3400)))),
         "the 'id3 ' chunk at " + atEnd + ": " + ranOn},
        {"an ID3 chunk larger than a read takes", withChunk(chunk("id3 ", std::string(kMaxTagValueBytes + 2, '\0'))),
         "the 'id3 ' chunk at " + atEnd + " is larger than 67108864 bytes"},
        {"a container larger than a read takes",
         riff(kFmt + list("INFO", containerChunk(largeBox)) + audioData()),
         "the container at " + boxAt + " is larger than 67108864 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = putAlone("bounds.wav", row.file);
        ContentEntryTrackRef track = trackFor(path);
        {
            capture::SinkCapture trace;
            EXPECT_EQ(read(track), kTagResultFailed);
            EXPECT_EQ(trace.texts, std::vector<std::string>{std::string(kTagTraceChannel + 1) + ": WAV read " + path +
                                                            ": " + row.why + "\n"});
        }
        fillTrack(*track);
        expectWriteRefused(track, "WAV", row.why);
    }
}

// Files a write cannot rewrite safely are left byte for byte, with nothing
// beside them, and the trace says why.
TEST_F(WavTagTest, UnsafeFilesAreNotWritten) {
    const std::string good = riff(kFmt + audioData());
    std::string overrun = good;
    overrun.replace(overrun.size() - 400 - 4, 4, le32(500));  // the data chunk claims more than the file holds
    std::string junk;
    for (int i = 0; i <= (1 << 16); ++i) junk += chunk("junk", "ab");
    const std::string manyChunks = riff(kFmt + audioData() + junk);
    std::string longForm = good;
    longForm.replace(4, 4, le32(static_cast<std::uint32_t>(good.size())));
    // Two chunks of 33 MiB: the INFO list they are copied into would pass
    // 64 MiB.
    const std::string large(33u << 20, 'x');
    const std::string largeItems = riff(kFmt + list("INFO", chunk("ISFT", large) + chunk("ICOP", large)) + audioData());
    const std::string largeContainer =
        riff(kFmt + list("INFO", chunk("HVSL", chunk("junk", large) + chunk("more", large))) + audioData());
    // Three INFO lists, each well within the bound, that pass it together.
    const std::string third(22u << 20, 'x');
    const std::string largeLists = riff(kFmt + list("INFO", chunk("ISFT", third)) + list("INFO", chunk("ICOP", third)) +
                                        audioData() + list("INFO", chunk("IENG", third)));
    struct Row {
        const char* what;
        std::string bytes;
        const char* why;
        bool reads;
    };
    const Row rows[] = {
        {"the last chunk overruns the file", overrun, "the 'data' chunk at 36 runs past its level or the file", false},
        {"the RIFF form runs past the file", longForm, "the RIFF form runs past the end of the file", false},
        {"not RIFF", "RIFX" + good.substr(4), "not a WAV file: no RIFF form of type WAVE", false},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), "not a WAV file: no RIFF form of type WAVE", false},
        {"more chunks than are listed", manyChunks, "a level holds more chunks than this program lists", true},
        {"another program's items too large", largeItems, "the new INFO list would be too large", true},
        {"the container chunk's chunks too large", largeContainer, "the new INFO list would be too large", true},
        {"INFO lists too large together", largeLists, "the new INFO list would be too large", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = putAlone("refused.wav", row.bytes);
        ContentEntryTrackRef track = trackFor(path);
        EXPECT_EQ(read(track) == kTagResultOk, row.reads);
        fillTrack(*track);
        expectWriteRefused(track, "WAV", row.why);
    }
}

// The layout check on plans made by hand: only the INFO lists' own items and
// 'free' chunks may change.
TEST_F(WavTagTest, TheLayoutCheckRefusesAnyOtherChange) {
    const std::string other = chunk("ISFT", "Lavf");
    const std::string info = list("INFO", other + chunk("INAM", "Old"));
    const std::string id3 = chunk("id3 ", "ID3 tag bytes");
    const std::string free = chunk("free", std::string(6, '\0'));
    std::string changedAudio = audioData();
    changedAudio[100] = static_cast<char>(changedAudio[100] ^ 1);
    const std::string tail = "tail";
    const std::string otherChunk = "a chunk other than the INFO list would change";
    const std::string otherItem = "an item of another program would be lost or changed";
    const std::string afterForm = "the bytes after the RIFF form would change";
    const std::vector<LayoutRow> rows = {
        {"the same file", riff(kFmt + info + id3 + free + audioData()) + tail, ""},
        {"a new title, the free chunk gone",
         riff(kFmt + list("INFO", other + chunk("INAM", "New title")) + id3 + audioData()) + tail, ""},
        {"a byte of the audio", riff(kFmt + info + id3 + free + changedAudio) + tail, otherChunk},
        {"the 'fmt ' chunk dropped", riff(info + id3 + free + audioData()) + tail, otherChunk},
        {"the id3 chunk behind the audio", riff(kFmt + info + free + audioData() + id3) + tail, otherChunk},
        {"another program's item changed",
         riff(kFmt + list("INFO", chunk("ISFT", "Lavg") + chunk("INAM", "Old")) + id3 + free + audioData()) + tail,
         otherItem},
        {"another program's item dropped", riff(kFmt + list("INFO", chunk("INAM", "Old")) + id3 + free + audioData()) + tail,
         otherItem},
        {"a byte after the form", riff(kFmt + info + id3 + free + audioData()) + "tall", afterForm},
        {"the bytes after the form dropped", riff(kFmt + info + id3 + free + audioData()), afterForm},
    };
    expectLayoutRows(WavLayoutCheck(), riff(kFmt + info + id3 + free + audioData()) + tail, rows);
}

// WAV files as sox writes them, 16-bit and 24-bit (the latter in the
// extensible format): the audio decodes to the same samples after a write,
// and another reader (ffprobe) sees the items written.
TEST_F(WavTagTest, EncodedFilesKeepTheirAudioAndShowOurItemsToOtherReaders) {
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::string path = folder_.native("sox" + std::to_string(bits) + ".wav");
        const command::Result made = command::run("sox -n -r 44100 -c 2 -b " + std::to_string(bits) + " " +
                                                  command::quote(path) + " synth 0.2 sine 440 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string samples = audio::decodedSamples(path);
        ContentEntryTrackRef track = readFresh(path);
        fillTrack(*track);
        ASSERT_EQ(write(track), kTagResultOk);
        EXPECT_EQ(audio::decodedSamples(path), samples);
        const command::Result probe = command::run(
            "ffprobe -v error -show_entries format_tags=title,artist,album,genre,comment -of default=nw=1 " +
            command::quote(path));
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_TRUE(has(probe.output, "TAG:title=T\u00edtulo \u2603")) << probe.output;
        EXPECT_TRUE(has(probe.output, "TAG:artist=Artist")) << probe.output;
        EXPECT_TRUE(has(probe.output, "TAG:comment=A comment")) << probe.output;
        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), track->getTitle());
        EXPECT_TRUE(back->getCueList().equals(track->getCueList()));
    }
}

}  // namespace
}  // namespace HV::DB
