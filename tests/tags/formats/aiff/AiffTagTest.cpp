// Where an AIFF file's tag chunk goes: it stays where another program put
// it, and a new one follows the last chunk; every other chunk keeps its
// bytes and the form's size follows the tag chunk's. The form's own text
// chunks give what the tag lacks.
#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Capture.h"
#include "common/Scratch.h"
#include "krn/FourCharCode.h"
#include "platform/Text.h"
#include "tags/rewrite/LayoutCheck.h"
#include "tags/TagFileTest.h"

namespace HV::DB {
namespace {

class AiffTagTest : public TagFileTest {
protected:
    // An AIFF file of the chunks given (each with its header and pad byte).
    static std::string form(const std::string& type, const std::vector<std::string>& chunks) {
        std::string body = type;
        for (const std::string& c : chunks) body += c;
        return "FORM" + bigEndian(static_cast<std::uint32_t>(body.size())) + body;
    }
    static std::string bigEndian(std::uint32_t v) {
        return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    }
    // A chunk of the id around the bytes, with its pad byte.
    static std::string chunk(const std::string& id, const std::string& bytes) {
        return id + bigEndian(static_cast<std::uint32_t>(bytes.size())) + bytes + std::string(bytes.size() & 1, '\0');
    }
    // The chunks of the tone fixture but its form header.
    static std::vector<std::string> toneChunks() {
        std::vector<std::string> chunks;
        for (const auto& [id, bytes] : audio::aiffAudioChunks(scratch::readBytes(audio::fixture("tone.aiff")))) {
            if (id != "FORM") chunks.push_back(bytes);
        }
        return chunks;
    }
    static std::vector<std::string> ids(const std::string& file) {
        std::vector<std::string> out;
        for (const auto& chunk : audio::aiffChunks(file)) out.push_back(chunk.first);
        return out;
    }
};

TEST_F(AiffTagTest, TheTagChunkKeepsItsPlaceAndANewOneFollowsTheLastChunk) {
    // The tagged fixture's chunks, its tag chunk moved between the others.
    const std::string tagged = scratch::readBytes(audio::fixture("tagged.aiff"));
    std::vector<std::string> audioChunks, tagChunk;
    for (const auto& [id, bytes] : audio::aiffChunks(tagged)) {
        if (id == "FORM") continue;
        (id == "ID3 " ? tagChunk : audioChunks).push_back(bytes);
    }
    ASSERT_EQ(tagChunk.size(), 1u);
    ASSERT_GE(audioChunks.size(), 2u);
    std::vector<std::string> middle = audioChunks;
    middle.insert(middle.begin() + 1, tagChunk.front());

    struct Row {
        const char* name;
        std::string file;
    } rows[] = {
        {"tag chunk between the others", form("AIFF", middle)},
        {"no tag chunk", form("AIFF", audioChunks)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder_.native(std::string(row.name) + ".aiff");
        scratch::writeBytes(path, row.file);
        const std::string samples = audio::decodedSamples(path);
        ContentEntryTrackRef track = readFresh(path);
        fillTrack(*track);
        ASSERT_EQ(write(track), kTagResultOk);

        const std::string after = scratch::readBytes(path);
        std::vector<std::string> expected = ids(row.file);
        if (std::find(expected.begin(), expected.end(), "ID3 ") == expected.end()) expected.push_back("ID3 ");
        EXPECT_EQ(ids(after), expected);
        EXPECT_EQ(audio::aiffAudioChunks(after), audio::aiffAudioChunks(row.file));
        EXPECT_EQ(audio::bigEndian32(after, 4), after.size() - 8);
        EXPECT_EQ(audio::decodedSamples(path), samples);
        EXPECT_EQ(audio::only(audio::mutagenFrames(path), "TIT2"), "T\u00edtulo \u2603");
    }
}

// A file titled in its own text chunks, as ffmpeg and older tools title an
// AIFF file: NAME, AUTH and the first ANNO give the title, artist and
// comment the tag does not give (the tag's value wins), read up to the
// first NUL, as UTF-8 or else Windows-1252, cleaned, trailing blanks
// dropped; where none gives a title, it is the file's name. A write carries
// them into the tag and leaves the chunks as they are; a write after a fresh
// read then leaves the file as it is.
TEST_F(AiffTagTest, TheFormsTextChunksGiveWhatTheTagLacks) {
    TagLib::ID3v2::Tag titled;
    titled.setTitle("Tag Title");
    const TagLib::ByteVector tag = titled.render();
    const std::string tagChunk = chunk("ID3 ", std::string(tag.data(), tag.size()));
    const std::vector<std::string> tone = toneChunks();
    const auto texts = [&](std::vector<std::string> front, std::vector<std::string> back = {}) {
        front.insert(front.end(), tone.begin(), tone.end());
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    struct Row {
        const char* name;
        std::string file;
        std::u16string title, artist, comment;
    } rows[] = {
        {"ffmpeg's chunks",
         form("AIFF", texts({chunk("NAME", "Midnight Drive"), chunk("AUTH", std::string("Nora Vale\0", 10)),
                             chunk("(c) ", std::string("2019 Nora\0", 10)), chunk("ANNO", std::string("Warm-up set\0", 12))})),
         u"Midnight Drive", u"Nora Vale", u"Warm-up set"},
        {"an AIFC form, the chunks behind the sound",
         form("AIFC", texts({}, {chunk("NAME", "Aifc Title"), chunk("AUTH", "Aifc Author")})), u"Aifc Title",
         u"Aifc Author", u""},
        {"the first of two annotations, blanks and NULs behind the text dropped",
         form("AIFF", texts({chunk("NAME", std::string("Old Title   \0\0", 14)), chunk("ANNO", "First note "),
                             chunk("ANNO", "Second note")})),
         u"Old Title", u"", u"First note"},
        {"Windows-1252 bytes, a control character",
         form("AIFF", texts({chunk("NAME", "Caf\xe9 Noir"), chunk("AUTH", "Tab\tArtist")})), u"Caf\u00e9 Noir",
         u"Tab Artist", u""},
        {"the tag's title wins", form("AIFF", texts({chunk("NAME", "Chunk Title"), chunk("AUTH", "Chunk Author")}, {tagChunk})),
         u"Tag Title", u"Chunk Author", u""},
        {"a blank name gives none", form("AIFF", texts({chunk("NAME", "   "), chunk("AUTH", "Author")})),
         u"a blank name gives none", u"Author", u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = put(std::string(row.name) + ".aiff", row.file);
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), row.title);
        EXPECT_EQ(track->getArtist(), row.artist);
        EXPECT_EQ(track->getComment(), row.comment);

        ASSERT_EQ(write(track), kTagResultOk);
        const std::string after = scratch::readBytes(path);
        EXPECT_EQ(audio::aiffAudioChunks(after), audio::aiffAudioChunks(row.file));
        const audio::FrameDump frames = audio::mutagenFrames(path);
        const auto shown = [&](const std::string& key) {
            const std::vector<std::string> values = audio::valuesOf(frames, key);
            return values.empty() ? std::string() : values.front();
        };
        EXPECT_EQ(shown("TIT2"), HV::PAL::utf16ToUtf8(row.title));
        EXPECT_EQ(shown("TPE1"), HV::PAL::utf16ToUtf8(row.artist));
        EXPECT_EQ(shown("COMM::eng"), HV::PAL::utf16ToUtf8(row.comment));
        expectWriteLeavesTheFile(readFresh(path), path);
    }
}

// A text chunk that runs past the form gives nothing (the title falls back
// to the file's name): the walk of the form ends in front of it. Nor is such
// a file written.
TEST_F(AiffTagTest, ATextChunkThatRunsPastTheFormGivesNothing) {
    std::vector<std::string> chunks = toneChunks();
    std::size_t at = 12;
    for (const std::string& c : chunks) at += c.size();
    chunks.push_back("NAME" + bigEndian(100) + "Cut Title");
    std::filesystem::create_directories(folder_.native("cut"));
    const std::string path = put("cut/cut.aiff", form("AIFF", chunks));
    ContentEntryTrackRef track = trackFor(path);
    ASSERT_EQ(read(track), kTagResultOk);
    EXPECT_EQ(track->getTitle(), u"cut");
    fillTrack(*track);
    expectWriteRefused(track, "AIFF", "the 'NAME' chunk at " + std::to_string(at) + " runs past its form or the file");
}

// A last chunk of odd length without its pad byte: a tag chunk after it
// would make that chunk another one (its pad byte added), so nothing is
// written and the file stays as it was.
TEST_F(AiffTagTest, ALastChunkWithoutItsPadByteIsNotChanged) {
    std::vector<std::string> chunks;
    for (const auto& [id, bytes] : audio::aiffAudioChunks(scratch::readBytes(audio::fixture("tone.aiff")))) {
        if (id != "FORM") chunks.push_back(bytes);
    }
    chunks.push_back("APPL" + bigEndian(3) + "odd");
    const std::string file = form("AIFF", chunks);
    const std::string path = folder_.native("odd.aiff");
    scratch::writeBytes(path, file);
    ContentEntryTrackRef track = readFresh(path);
    fillTrack(*track);
    capture::SinkCapture trace;
    EXPECT_EQ(write(track), kTagResultFailed);
    EXPECT_EQ(scratch::readBytes(path), file);
    for (const std::string& name : scratch::namesIn(folder_.native(""))) EXPECT_NE(name[0], '.') << "a new file left: " << name;
    ASSERT_FALSE(trace.texts.empty());
    EXPECT_NE(trace.texts.back().find("a chunk other than the tag's would change"), std::string::npos)
        << trace.texts.back();
}

// A sound chunk that claims more than its form and the file hold: where its
// bytes end is unknown, so no tag chunk goes in front of it or behind it.
// The read takes what the file gives; the write is refused, and so is any
// plan the layout check is shown.
TEST_F(AiffTagTest, AChunkThatRunsPastItsFormIsNotWritten) {
    const std::string file = "FORM" + bigEndian(0x0163C82Eu) + "AIFF" + "COMM" + bigEndian(0) + "SSND" +
                             bigEndian(0x0163C808u) + "abc";
    ASSERT_EQ(file.size(), 31u);
    std::filesystem::create_directories(folder_.native("overrun"));
    const std::string path = folder_.native("overrun/overrun.aiff");
    scratch::writeBytes(path, file);
    ContentEntryTrackRef track = trackFor(path);
    read(track);
    fillTrack(*track);
    const std::string why = "the 'SSND' chunk at 20 runs past its form or the file";
    expectWriteRefused(track, "AIFF", why);

    const std::string tag = "ID3 " + bigEndian(4) + "abcd";
    const std::string grown = "FORM" + bigEndian(0x0163C82Eu + static_cast<std::uint32_t>(tag.size())) + "AIFF" +
                              "COMM" + bigEndian(0) + tag + file.substr(20);
    expectLayoutRows(ChunkLayoutCheck(kIffForm, {KRN::fourCharCode("ID3 ")}), file,
                     {{"a tag chunk in front of the sound chunk", grown, why},
                      {"the file as it is", file, why}});
}

// A FORM of another type is refused with the type it has, its bytes that
// are no printable ASCII written as the console writes control characters.
TEST_F(AiffTagTest, AFormOfAnotherTypeIsNamedInTheTrace) {
    std::vector<std::string> chunks;
    for (const auto& [id, bytes] : audio::aiffAudioChunks(scratch::readBytes(audio::fixture("tone.aiff")))) {
        if (id != "FORM") chunks.push_back(bytes);
    }
    struct Row {
        std::string type;
        const char* shown;
    } rows[] = {{std::string("AI\x80" "F"), "AI\\x80F"}, {std::string("WAVE"), "WAVE"}, {std::string("\x1b[2J", 4), "\\x1b[2J"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        expectLeftAlone("other.aiff", form(row.type, chunks), "AIFF",
                        std::string("not an AIFF file: a FORM of type '") + row.shown + "'");
    }
}

}  // namespace
}  // namespace HV::DB
