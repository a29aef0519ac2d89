// Ogg Vorbis files made by oggenc and tagged by vorbiscomment and mutagen
// (tests/data/audio/ogg): what the program reads from them, what it writes
// as mutagen and ffmpeg see it, and the files a write must leave alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/Capture.h"
#include "common/Command.h"
#include "common/Scratch.h"
#include "krn/Stream.h"
#include "solm/Base91.h"
#include "tags/formats/ogg/OggLayoutCheck.h"
#include "tags/formats/ogg/OggPages.h"
#include "tags/formats/ogg/VorbisTag.h"
#include "tags/rewrite/RewritePlan.h"
#include "tags/TagFileTest.h"
#include "tags/TagTrace.h"

namespace HV::DB {
namespace {

using KRN::WString;

std::string oggFixture(const std::string& name) { return "ogg/" + name; }

// What mutagen reads: the fields in file order and the packets.
struct VorbisDump {
    std::vector<std::string> fields;                 // "KEY=value" as stored
    std::map<int, std::string> packets;              // index -> "md5 granule"
};

VorbisDump dumpOf(const std::string& path) {
    const audio::FrameDump lines =
        audio::dumpOf((std::filesystem::path(__FILE__).parent_path() / "vorbis_dump.py").string(), path);
    VorbisDump dump;
    // Lines of one key keep their order.
    for (auto [it, end] = lines.equal_range("field"); it != end; ++it) dump.fields.push_back(it->second);
    for (const auto& [key, value] : lines) {
        if (key.rfind("packet:", 0) == 0) dump.packets[std::stoi(key.substr(7))] = value;
    }
    return dump;
}

// The packets after the comment header: the setup header and the audio.
std::map<int, std::string> audioPackets(const VorbisDump& dump) {
    std::map<int, std::string> out = dump.packets;
    out.erase(1);
    return out;
}

std::vector<std::string> valuesOf(const VorbisDump& dump, const std::string& key) {
    std::vector<std::string> out;
    for (const std::string& field : dump.fields) {
        if (field.compare(0, key.size() + 1, key + "=") == 0) out.push_back(field.substr(key.size() + 1));
    }
    return out;
}

std::string base91Decoded(const std::string& text) {
    std::string copy = text;
    KRN::MemoryStream input, output;
    EXPECT_TRUE(input.memoryStorage().openBuffer(KRN::kStorageModeRead, copy.data(), static_cast<std::uint32_t>(copy.size())));
    EXPECT_TRUE(output.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
    Base91State state;
    const std::int32_t n = decodeBase91(input, output, state);
    EXPECT_GT(n, 0);
    return std::string(reinterpret_cast<const char*>(output.memoryStorage().data()), n > 0 ? static_cast<std::size_t>(n) : 0);
}

class VorbisTagTest : public TagFileTest {
protected:
    std::string copy(const std::string& fixture, const std::string& as = {}) {
        return audio::copyFixture(folder_, oggFixture(fixture), as.empty() ? fixture : as);
    }
};

TEST_F(VorbisTagTest, FilesTaggedByOtherProgramsRead) {
    {
        SCOPED_TRACE("vorbiscomment");
        ContentEntryTrackRef t = readFresh(copy("tagged-vorbiscomment.ogg"));
        EXPECT_EQ(t->getTitle(), u"Caf\u00e9 Latin");
        EXPECT_EQ(t->getArtist(), u"First Artist Second Artist");  // TagLib joins the values
        EXPECT_EQ(t->getAlbum(), u"Album \u00f8");
        EXPECT_EQ(t->getLabel(), u"Label");
        EXPECT_EQ(t->getTrackNumber(), 3);
        EXPECT_EQ(t->getGenre(), u"Techno");
        EXPECT_EQ(t->getReleaseDatePacked(), packDate(2009, 3, 7));  // DATE, without YEAR
        EXPECT_EQ(t->getBpm(), 126.0f);
        EXPECT_EQ(t->getKey(), u"Am");
        EXPECT_EQ(t->getRemixer(), u"Remixer");
        EXPECT_EQ(t->getComment(), u"Comment \u00fc");  // not the DESCRIPTION
        EXPECT_EQ(t->getRanking(), 196);
        EXPECT_GT(t->getBitrate(), 0);
        EXPECT_EQ(t->getContainerSize(), 0);
        // Serato's markers as text: cue 1 at 1000, loop 2 from 2000 to 6000.
        ASSERT_EQ(t->getCueCount(), 2);
        EXPECT_EQ(t->getCueAt(0)->getStart(), 1000.0);
        EXPECT_EQ(t->getCueAt(1)->getStart(), 2000.0);
        EXPECT_EQ(t->getCueAt(1)->getLength(), 4000.0);
    }
    {
        SCOPED_TRACE("mutagen");
        ContentEntryTrackRef t = readFresh(copy("tagged-mutagen.ogg"));
        EXPECT_EQ(t->getTitle(), u"Second Value Title");  // the empty first value is none
        EXPECT_EQ(t->getArtist(), u"\u00c4rtist \u2603");
        EXPECT_EQ(t->getLabel(), u"Publisher Label");     // an empty ORGANIZATION gives way
        EXPECT_EQ(t->getReleaseDatePacked(), packDate(1999, 1, 1));
        EXPECT_EQ(t->getBpm(), 128.0f);
        EXPECT_EQ(t->getCueCount(), 0);
    }
}

// Every fixture: what the program writes, mutagen reads; every packet but
// the comment stays with its granule position, the samples stay; the
// program reads back what it wrote; a second write of the same track writes
// nothing.
TEST_F(VorbisTagTest, RoundTripKeepsAudioAndOtherProgramsFields) {
    for (const char* fixture : {"tone.ogg", "tagged-vorbiscomment.ogg", "tagged-mutagen.ogg"}) {
        SCOPED_TRACE(fixture);
        const std::string path = copy(fixture);
        const VorbisDump before = dumpOf(path);
        const std::string samples = audio::decodedSamples(path);

        ContentEntryTrackRef written = readFresh(path);
        fillTrack(*written);
        const std::string containerWritten = container(written);
        ASSERT_EQ(write(written), kTagResultOk);

        const VorbisDump after = dumpOf(path);
        EXPECT_EQ(audioPackets(after), audioPackets(before));
        EXPECT_EQ(audio::decodedSamples(path), samples);
        EXPECT_EQ(valuesOf(after, "TITLE"), std::vector<std::string>{"T\u00edtulo \u2603"});
        EXPECT_EQ(valuesOf(after, "ORGANIZATION"), std::vector<std::string>{"Label"});
        EXPECT_EQ(valuesOf(after, "PUBLISHER"), std::vector<std::string>{});
        EXPECT_EQ(valuesOf(after, "DATE"), std::vector<std::string>{"2009-03-07"});
        EXPECT_EQ(valuesOf(after, "YEAR"), std::vector<std::string>{});
        EXPECT_EQ(valuesOf(after, "BPM"), std::vector<std::string>{"128"});  // 127.5, a half to the even
        EXPECT_EQ(valuesOf(after, "RATING WMP"), std::vector<std::string>{"204"});
        EXPECT_EQ(valuesOf(after, "TRACKNUMBER"), std::vector<std::string>{"3"});
        EXPECT_EQ(valuesOf(after, "INITIALKEY"), std::vector<std::string>{"off"});
        // The container as the container writer makes it, then its room.
        const std::vector<std::string> text = valuesOf(after, "SOLVANE4");
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(base91Decoded(text.front()), containerWritten + std::string(512, '\0'));
        // Fields of other programs stay as they were, in their order.
        const auto othersOf = [](const VorbisDump& dump) {
            std::vector<std::string> out;
            for (const std::string& f : dump.fields) {
                for (const char* key : {"DESCRIPTION=", "custom=", "METADATA_BLOCK_PICTURE=", "SERATO_MARKERS="}) {
                    if (f.rfind(key, 0) == 0) out.push_back(f);
                }
            }
            return out;
        };
        EXPECT_EQ(othersOf(after), othersOf(before));

        ContentEntryTrackRef back = readFresh(path);
        EXPECT_EQ(back->getTitle(), written->getTitle());
        EXPECT_EQ(back->getArtist(), written->getArtist());
        EXPECT_EQ(back->getLabel(), written->getLabel());
        EXPECT_EQ(back->getReleaseDatePacked(), packDate(2009, 3, 7));
        EXPECT_EQ(back->getBpm(), 127.5f);  // the container's
        EXPECT_EQ(back->getRanking(), 204);
        EXPECT_EQ(back->getLyrics(), written->getLyrics());  // the container carries what the comment does not
        // The cues written come back; Serato's markers in a file that has
        // them merge in again.
        for (std::int32_t i = 0; i < written->getCueCount(); ++i) {
            bool found = false;
            for (std::int32_t j = 0; j < back->getCueCount(); ++j)
                found = found || back->getCueAt(j)->getStart() == written->getCueAt(i)->getStart();
            EXPECT_TRUE(found) << "cue " << i;
        }
        if (valuesOf(before, "SERATO_MARKERS").empty()) {
            EXPECT_TRUE(back->getCueList().equals(written->getCueList()));
        }
        EXPECT_EQ(back->getContainerSize(), static_cast<std::int32_t>(containerWritten.size() + 512));

        // read -> write -> read gives the same track; the file then holds
        // what a write of it gives and is not written again.
        ASSERT_EQ(write(back), kTagResultOk);
        ContentEntryTrackRef again = readFresh(path);
        EXPECT_TRUE(again->equals(ContentEntryRef(back.get())));
        expectWriteLeavesTheFile(again, path);
    }
}

// A changed title rewrites TITLE alone: every other field stays byte for
// byte in its order (both ARTIST values, the lower-case key); an unchanged
// label leaves PUBLISHER where mutagen put it, a changed one goes to
// ORGANIZATION alone.
TEST_F(VorbisTagTest, AWriteChangesOnlyWhatChanged) {
    const std::string path = copy("tagged-vorbiscomment.ogg");
    const VorbisDump before = dumpOf(path);
    ContentEntryTrackRef track = readFresh(path);
    track->setTitle(u"New title");
    ASSERT_EQ(write(track, kTagWriteFields), kTagResultOk);
    const VorbisDump after = dumpOf(path);
    std::vector<std::string> expected;
    for (const std::string& f : before.fields) {
        if (f.rfind("TITLE=", 0) != 0) expected.push_back(f);
    }
    expected.push_back("TITLE=New title");
    EXPECT_EQ(after.fields, expected);
    EXPECT_EQ(audioPackets(after), audioPackets(before));

    const std::string mutagenPath = copy("tagged-mutagen.ogg");
    ContentEntryTrackRef labelled = readFresh(mutagenPath);
    ASSERT_EQ(write(labelled, kTagWriteFields), kTagResultOk);
    EXPECT_EQ(valuesOf(dumpOf(mutagenPath), "PUBLISHER"), std::vector<std::string>{"Publisher Label"});
    labelled->setLabel(u"New Label");
    ASSERT_EQ(write(labelled, kTagWriteFields), kTagResultOk);
    const VorbisDump relabelled = dumpOf(mutagenPath);
    EXPECT_EQ(valuesOf(relabelled, "PUBLISHER"), std::vector<std::string>{});
    EXPECT_EQ(valuesOf(relabelled, "ORGANIZATION"), std::vector<std::string>{"New Label"});
    EXPECT_EQ(valuesOf(relabelled, "GENRE"), (std::vector<std::string>{"House", "Deep House"}));
}

// Every fixture: a write that changes no value of the tags (only the
// container is new) keeps the vendor string, every field in its order, every
// packet but the comment with its granule position, and the samples.
TEST_F(VorbisTagTest, AWriteOfUnchangedValuesKeepsEverythingElse) {
    const std::string script = (std::filesystem::path(__FILE__).parent_path() / "vorbis_dump.py").string();
    for (const char* name : {"tagged-vorbiscomment.ogg", "tagged-mutagen.ogg", "tone.ogg"}) {
        SCOPED_TRACE(name);
        // A field's lines under "field:KEY", in their order.
        const auto dump = [&](const std::string& path) {
            audio::FrameDump out;
            for (const auto& [key, value] : audio::dumpOf(script, path)) {
                const std::size_t equals = value.find('=');
                if (key == "field" && equals != std::string::npos)
                    out.emplace("field:" + value.substr(0, equals), value.substr(equals + 1));
                else
                    out.emplace(key, value);
            }
            return out;
        };
        const audio::FrameDump after = expectContainerWriteKeepsTheRest(
            copy(name), dump, [](const std::string& key, const std::string&) { return key == "packet:1"; });
        EXPECT_EQ(after.count("field:SOLVANE4"), 1u);
    }
}

// A comment that outgrows the header pages moves the audio pages' sequence
// numbers (and checksums) with it, and shrinking moves them back: packets,
// granule positions and samples stay, and libogg's reader finds no gap.
TEST_F(VorbisTagTest, AGrowingCommentRenumbersThePagesBehindIt) {
    const std::string path = copy("tone.ogg");
    const VorbisDump before = dumpOf(path);
    const std::string samples = audio::decodedSamples(path);
    std::size_t grown = 0;
    for (const std::size_t length : {std::size_t{150000}, std::size_t{5}}) {
        SCOPED_TRACE(length);
        ContentEntryTrackRef track = readFresh(path);
        track->setComment(WString(length, u'c'));
        ASSERT_EQ(write(track), kTagResultOk);
        const VorbisDump after = dumpOf(path);
        EXPECT_EQ(audioPackets(after), audioPackets(before));
        EXPECT_EQ(audio::decodedSamples(path), samples);
        EXPECT_EQ(valuesOf(after, "COMMENT"), std::vector<std::string>{std::string(length, 'c')});
        const command::Result info = command::run("ogginfo " + command::quote(path) + " 2>&1");
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
        EXPECT_EQ(readFresh(path)->getComment(), WString(length, u'c'));
        // The container keeps its room, the comment field shrinks: the
        // second write takes pages away again.
        const std::size_t size = scratch::readBytes(path).size();
        if (grown != 0) {
            EXPECT_LT(size + 100000, grown);
        }
        grown = size;
    }
}

// Files a write cannot do safely are left byte for byte, with nothing
// beside them, and the trace says why.
TEST_F(VorbisTagTest, UnsafeFilesAreNotWritten) {
    const std::string tone = scratch::readBytes(audio::fixture(oggFixture("tone.ogg")));
    // Where the last page starts.
    MemoryByteSource toneBytes(tone.data(), tone.size());
    ogg::Page page;
    std::uint64_t last = 0;
    for (std::uint64_t at = 0; ogg::readPage(toneBytes, at, page) == ogg::EPageRead::kPage; at = page.end()) last = at;
    const std::string lastPage = std::to_string(last);
    std::string damaged = tone;
    damaged[damaged.size() - 100] = static_cast<char>(damaged[damaged.size() - 100] ^ 0x55);
    // The same stream again behind it, under another serial number.
    std::string other;
    for (std::uint64_t at = 0; ogg::readPage(toneBytes, at, page) == ogg::EPageRead::kPage; at = page.end()) {
        std::vector<std::uint8_t> bytes(tone.begin() + static_cast<std::ptrdiff_t>(at),
                                        tone.begin() + static_cast<std::ptrdiff_t>(page.end()));
        bytes[14] ^= 0x01;
        ogg::sealPage(bytes);
        other.append(bytes.begin(), bytes.end());
    }
    // The first page's packet names another codec.
    std::string otherCodec = tone;
    ASSERT_EQ(ogg::readPage(toneBytes, 0, page), ogg::EPageRead::kPage);
    {
        std::vector<std::uint8_t> first(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(page.end()));
        first[static_cast<std::size_t>(page.headerBytes()) + 1] = 'O';
        ogg::sealPage(first);
        otherCodec.replace(0, first.size(), std::string(first.begin(), first.end()));
    }
    struct Row {
        const char* what;
        std::string bytes;
        std::string why;
        bool readOnly;
        // A comment so long that the pages behind it are numbered anew.
        bool longComment;
    };
    const Row rows[] = {
        {"cut short", tone.substr(0, tone.size() - 300),
         "the file is cut short: the page at offset " + lastPage + " runs past its end", false, false},
        {"text", std::string(4000, 'x'), "not an Ogg file: it does not start with an Ogg page", false, false},
        {"an MP3", scratch::readBytes(audio::fixture("tone.mp3")), "not an Ogg file: it does not start with an Ogg page",
         false, false},
        {"read-only", tone, "the file may not be replaced (read-only, or no room for a copy)", true, false},
        {"an Ogg stream of another codec", otherCodec,
         "not an Ogg Vorbis file: no identification header where it belongs", false, false},
        {"chained with another stream", tone + other,
         "a page of another logical stream at offset " + std::to_string(tone.size()), false, false},
        {"a damaged page to be numbered anew", damaged,
         "the checksum of the page at offset " + lastPage + " does not hold", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string sub = folder_.native(std::to_string(&row - rows));
        std::filesystem::create_directories(sub);
        const std::string path = sub + "/refused.ogg";
        scratch::writeBytes(path, row.bytes, row.readOnly ? 0444 : 0644);
        ContentEntryTrackRef track = trackFor(path);
        fillTrack(*track);
        if (row.longComment) track->setComment(WString(100000, u'c'));
        expectWriteRefused(track, VorbisTag::kFormatName, row.why);
        EXPECT_EQ(scratch::readBytes(path), row.bytes);
    }
}

// Header packets that would take too much memory: a comment larger than a
// packet may be (one value of 16 MiB), one of more fields than a comment may
// hold, one whose values a read takes into the track are more than 4 MiB
// together, each as mutagen writes it. Such a file is neither read nor
// written and stays as it was, and the trace says why. A comment within the
// bounds is read.
TEST_F(VorbisTagTest, HeadersTooLargeForMemoryAreRefused) {
    const std::string tone = scratch::readBytes(audio::fixture(oggFixture("tone.ogg")));
    MemoryByteSource toneBytes(tone.data(), tone.size());
    ogg::Page first;
    ASSERT_EQ(ogg::readPage(toneBytes, 0, first), ogg::EPageRead::kPage);
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const struct {
        const char* what;
        const char* key;
        std::size_t count;
        std::size_t valueBytes;
        std::string why;
    } rows[] = {
        {"a value of 16 MiB", "OTHER", 1, 16 * kMiB,
         "the packet that begins on the page at offset " + std::to_string(first.end()) +
             " is larger than the 16 MiB a packet may take in memory"},
        {"8193 fields", "OTHER", 8193, 1, "the comment declares 8193 fields, more than the 8192 a comment may hold"},
        {"COMMENT values of 5 MiB", "comment", 5, kMiB,
         "the values of the fields a read takes into the track take more than 4 MiB (from COMMENT on)"},
        {"8192 fields of 1 KiB of another program", "OTHER", 8192, 1024, ""},
        {"COMMENT values of 4 MiB less a KiB", "COMMENT", 4, kMiB - 256, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A folder each: a refused write leaves nothing beside the file.
        const std::string sub = folder_.native("bounds" + std::to_string(&row - rows));
        std::filesystem::create_directories(sub);
        const std::string path = sub + "/large.ogg";
        scratch::writeBytes(path, tone);
        const command::Result made = command::run(
            "/usr/bin/python3 -c 'import sys; from mutagen.oggvorbis import OggVorbis; f = OggVorbis(sys.argv[1]); "
            "f.tags.clear(); f.tags[sys.argv[2]] = [\"x\" * int(sys.argv[4])] * int(sys.argv[3]); f.save()' " +
            command::quote(path) + " " + row.key + " " + std::to_string(row.count) + " " +
            std::to_string(row.valueBytes) + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ContentEntryTrackRef track = trackFor(path);
        {
            capture::SinkCapture trace;
            EXPECT_EQ(read(track), row.why.empty() ? kTagResultOk : kTagResultFailed);
            const std::string line = std::string(kTagTraceChannel + 1) + ": Ogg read " + path + ": " + row.why + "\n";
            EXPECT_EQ(trace.texts, row.why.empty() ? std::vector<std::string>{} : std::vector<std::string>{line});
        }
        if (row.why.empty()) continue;
        fillTrack(*track);
        expectWriteRefused(track, VorbisTag::kFormatName, row.why);
    }
}

// A damaged audio page the write does not have to number anew stays as it
// was, damage and all: the write changes the comment only.
TEST_F(VorbisTagTest, ADamagedPageBehindTheHeadersIsKeptAsItWas) {
    std::string damaged = scratch::readBytes(audio::fixture(oggFixture("tone.ogg")));
    damaged[damaged.size() - 100] = static_cast<char>(damaged[damaged.size() - 100] ^ 0x55);
    const std::string path = folder_.native("damaged.ogg");
    scratch::writeBytes(path, damaged);
    ContentEntryTrackRef track = trackFor(path);
    track->setTitle(u"Title");
    ASSERT_EQ(write(track, kTagWriteFields), kTagResultOk);
    const std::string after = scratch::readBytes(path);
    ASSERT_GE(after.size(), 4000u);
    EXPECT_EQ(after.substr(after.size() - 4000), damaged.substr(damaged.size() - 4000));
}

// A damaged checksum on the comment header's page: the read takes the
// comment as TagLib reads it, but no write numbers that page anew.
TEST_F(VorbisTagTest, ADamagedHeaderPageIsReadButNotWritten) {
    std::string bytes = scratch::readBytes(audio::fixture(oggFixture("tagged-vorbiscomment.ogg")));
    MemoryByteSource source(bytes.data(), bytes.size());
    ogg::Page first;
    ASSERT_EQ(ogg::readPage(source, 0, first), ogg::EPageRead::kPage);
    const std::uint64_t second = first.end();
    constexpr std::size_t kChecksumAt = 22;
    bytes[second + kChecksumAt] = static_cast<char>(bytes[second + kChecksumAt] ^ 0x01);
    // In a folder of its own: the refused write must leave nothing beside it.
    std::filesystem::create_directories(folder_.native("damaged"));
    const std::string path = put("damaged/header.ogg", bytes);

    ContentEntryTrackRef track = readFresh(path);
    EXPECT_EQ(track->getTitle(), u"Caf\u00e9 Latin");
    EXPECT_EQ(track->getCueCount(), 2);
    expectWriteRefused(track, VorbisTag::kFormatName,
                       "the checksum of the page at offset " + std::to_string(second) + " does not hold");
}

// The layout check on plans made by hand: only the comment may change.
TEST_F(VorbisTagTest, TheLayoutCheckRefusesAnyOtherChange) {
    const std::string path = copy("tone.ogg");
    const std::string bytes = scratch::readBytes(path);
    // The audio page: the last one; its header and body.
    ogg::Page page;
    auto source = std::make_shared<FileRangeReader>();
    ASSERT_TRUE(source->open(KRN::FileName(PAL::fromNative(path))));
    std::uint64_t at = 0;
    std::uint64_t last = 0;
    while (ogg::readPage(*source, at, page) == ogg::EPageRead::kPage) {
        last = at;
        at = page.end();
    }
    ASSERT_EQ(ogg::readPage(*source, last, page), ogg::EPageRead::kPage);
    const auto changedPage = [&](const std::function<void(std::vector<std::uint8_t>&)>& change) {
        std::vector<std::uint8_t> page_bytes(bytes.begin() + static_cast<std::ptrdiff_t>(last), bytes.end());
        change(page_bytes);
        ogg::sealPage(page_bytes);
        return page_bytes;
    };
    struct Row {
        const char* what;
        std::vector<std::uint8_t> lastPage;
        bool holds;
    };
    const std::size_t body = static_cast<std::size_t>(page.headerBytes());
    const Row rows[] = {
        {"the same page", changedPage([](std::vector<std::uint8_t>&) {}), true},
        {"an audio byte", changedPage([&](std::vector<std::uint8_t>& p) { p[body + 10] ^= 1; }), false},
        {"the granule position", changedPage([](std::vector<std::uint8_t>& p) { p[6] ^= 1; }), false},
        {"the end-of-stream flag", changedPage([](std::vector<std::uint8_t>& p) { p[5] ^= ogg::kLastPage; }), false},
        {"the serial number", changedPage([](std::vector<std::uint8_t>& p) { p[14] ^= 1; }), false},
        {"a sequence gap", changedPage([](std::vector<std::uint8_t>& p) { p[18] += 1; }), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RewritePlan plan(source);
        plan.keep(0, last);
        plan.put(row.lastPage.data(), row.lastPage.size());
        std::string why;
        EXPECT_EQ(OggLayoutCheck().holds(*source, plan, why), row.holds) << why;
    }
    // A page whose checksum does not hold.
    RewritePlan broken(source);
    std::vector<std::uint8_t> lastPage(bytes.begin() + static_cast<std::ptrdiff_t>(last), bytes.end());
    lastPage[body + 10] ^= 1;
    broken.keep(0, last);
    broken.put(lastPage.data(), lastPage.size());
    std::string why;
    EXPECT_FALSE(OggLayoutCheck().holds(*source, broken, why));
    EXPECT_NE(why.find("checksum"), std::string::npos) << why;
}

}  // namespace
}  // namespace HV::DB
