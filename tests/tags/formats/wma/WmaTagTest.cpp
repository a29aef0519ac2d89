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
using PAL::EAsfType;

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

std::string littleEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// Objects by the first four bytes of their GUIDs.
const std::string kFileProperties("\xA1\xDC\xAB\x8C", 4);
const std::string kStreamProperties("\x91\x07\xDC\xB7", 4);
const std::string kCodecList("\x40\x52\xD1\x86", 4);
const std::string kContentDescription("\x33\x26\xB2\x75", 4);
const std::string kExtendedContent("\x40\xA4\xD0\xD2", 4);
const std::string kHeaderExtension("\xB5\x03\xBF\x5F", 4);
const std::string kExtendedContentGuid("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
const std::string kHeaderExtensionGuid("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65", 16);
const std::string kMetadataGuid("\xEA\xCB\xF8\xC5\xAF\x5B\x77\x48\x84\x67\xAA\x8C\x44\xFA\x4C\xCA", 16);
const std::string kMetadataLibraryGuid("\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54", 16);
const std::string kPaddingGuid("\x74\xD4\x06\x18\xDF\xCA\x09\x45\xA4\xBA\x9A\xAB\xCB\x96\xAA\xE8", 16);

// A header extension holding the objects.
std::string headerExtension(const std::vector<std::string>& children) {
    std::string data;
    for (const std::string& c : children) data += c;
    const std::string fields = std::string("\x11\xD2\xD3\xAB\xBA\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65\x06\x00", 18) +
                               littleEndian(data.size(), 4);
    return AsfParts::object(kHeaderExtensionGuid, fields + data);
}

// An extended content description of count attributes without name or
// value, and a metadata library attribute of the value size given (none of
// its value follows).
std::string emptyAttributes(std::size_t count) {
    std::string payload = littleEndian(count, 2);
    for (std::size_t i = 0; i < count; ++i) payload += std::string(6, '\0');
    return AsfParts::object(kExtendedContentGuid, payload);
}
std::string libraryAttributeOf(std::uint32_t valueSize) {
    return AsfParts::object(kMetadataLibraryGuid, littleEndian(1, 2) + std::string(6, '\0') + littleEndian(1, 2) +
                                                      littleEndian(valueSize, 4));
}

// The header object taken apart: its reserved bytes and objects. bytes()
// puts them together, the size from them, the count from them unless one is
// given.
struct AsfHeaderParts {
    std::string reserved;
    std::vector<std::string> objects;
    std::int64_t count = -1;

    static AsfHeaderParts of(const std::string& header) {
        AsfHeaderParts parts;
        parts.reserved = header.substr(28, 2);
        const AsfParts inner = AsfParts::of(header.substr(30));
        EXPECT_TRUE(inner.tail.empty());
        parts.objects = inner.objects;
        return parts;
    }
    std::string bytes() const {
        std::string inner;
        for (const std::string& o : objects) inner += o;
        return std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) +
               littleEndian(30 + inner.size(), 8) +
               littleEndian(count < 0 ? objects.size() : static_cast<std::uint64_t>(count), 4) + reserved + inner;
    }
    // The place of the object whose GUID starts so; the test fails without one.
    std::size_t indexOf(const std::string& first4) const {
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (objects[i].compare(0, 4, first4) == 0) return i;
        ADD_FAILURE() << "no such object";
        return 0;
    }
    std::string& operator[](const std::string& first4) { return objects[indexOf(first4)]; }
    // Where the object lies in the file.
    std::uint64_t offsetOf(const std::string& first4) const {
        std::uint64_t at = 30;
        for (std::size_t i = 0; i < indexOf(first4); ++i) at += objects[i].size();
        return at;
    }
};

// The file with its header object changed.
std::function<void(AsfParts&)> inHeader(const std::function<void(AsfHeaderParts&)>& change) {
    return [change](AsfParts& f) {
        AsfHeaderParts header = AsfHeaderParts::of(f.objects.front());
        change(header);
        f.objects.front() = header.bytes();
    };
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
        std::string why;
        ASSERT_TRUE(editor.save(out, why)) << why;
        scratch::writeBytes(path, std::string(out.begin(), out.end()));
    }
    // The bytes as a file in a folder of its own, where a refused write must
    // leave it alone; its path.
    std::string putAlone(const std::string& bytes) {
        const std::string name = "alone-" + std::to_string(folders_++);
        std::filesystem::create_directories(folder_.native(name));
        return put(name + "/file.wma", bytes);
    }
    static audio::FrameDump attributes(const std::string& path) {
        return audio::dumpOf((std::filesystem::path(__FILE__).parent_path() / "wma_attributes.py").string(), path);
    }

private:
    int folders_ = 0;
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

// Attributes of every type, in the extended content description, the
// metadata object and the metadata library, lie as a write expects them: a
// write takes such a header and keeps each of them as mutagen reads it.
TEST_F(WmaTagTest, AttributesOfEveryTypeAreKept) {
    const std::string path = encoded("types.wma");
    const auto number = [](EAsfType type, std::uint64_t value, int bytes) {
        AsfAttribute a;
        a.type = type;
        const std::string le = littleEndian(value, bytes);
        a.value.assign(le.begin(), le.end());
        return a;
    };
    editFile(path, [&](AsfHeaderEditor& e) {
        ASSERT_TRUE(e.add(u"Other/Bool", number(EAsfType::kBool, 1, 4)));
        ASSERT_TRUE(e.add(u"Other/Word", number(EAsfType::kWord, 9, 2)));
        ASSERT_TRUE(e.add(u"Other/QWord", number(EAsfType::kQword, 2400000000u, 8)));
        ASSERT_TRUE(e.add(u"Other/Bytes", AsfAttribute::binary({1, 2, 3})));
    });
    // language or reserved, stream, name length, type, value size, name, value
    const auto attribute = [](std::uint16_t stream, const std::u16string& name, std::uint16_t type,
                              const std::string& value) {
        std::string utf16;
        for (char16_t c : name + u'\0') utf16 += littleEndian(c, 2);
        return littleEndian(0, 2) + littleEndian(stream, 2) + littleEndian(utf16.size(), 2) + littleEndian(type, 2) +
               littleEndian(value.size(), 4) + utf16 + value;
    };
    const std::string library = littleEndian(7, 2) + attribute(0, u"Library/Text", 0, std::string("A\0\0\0", 4)) +
                                attribute(0, u"Library/Bytes", 1, "\x01\x02") +
                                attribute(0, u"Library/Bool", 2, littleEndian(1, 2)) +
                                attribute(0, u"Library/DWord", 3, littleEndian(7, 4)) +
                                attribute(0, u"Library/QWord", 4, littleEndian(5, 8)) +
                                attribute(0, u"Library/Word", 5, littleEndian(3, 2)) +
                                attribute(0, u"Library/Guid", 6, std::string(16, '\x42'));
    const std::string metadata = littleEndian(1, 2) + attribute(1, u"Stream/Bool", 2, littleEndian(1, 2));
    AsfParts file = AsfParts::of(scratch::readBytes(path));
    inHeader([&](AsfHeaderParts& h) {
        h[kHeaderExtension] = headerExtension(
            {AsfParts::object(kMetadataGuid, metadata), AsfParts::object(kMetadataLibraryGuid, library)});
    })(file);
    scratch::writeBytes(path, file.bytes());
    const audio::FrameDump after =
        expectContainerWriteKeepsTheRest(path, attributes, [](const std::string& key, const std::string&) {
            return key == "SolvaneBinaryContainer" || key == "SolvaneID";
        });
    for (const char* key : {"Other/Bool", "Other/Word", "Other/QWord", "Other/Bytes", "Library/Text", "Library/Bytes",
                            "Library/Bool", "Library/DWord", "Library/QWord", "Library/Word", "Library/Guid",
                            "Stream/Bool"})
        EXPECT_EQ(after.count(key), 1u) << key;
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

// The layout check on plans made by hand: of the header, only the objects
// that hold attributes may change; every other object of it and of its
// header extension, every object behind it and the bytes behind the last
// stay; the new header holds what it says.
TEST_F(WmaTagTest, TheLayoutCheckRefusesAnyOtherChange) {
    AsfParts file = AsfParts::of(scratch::readBytes(audio::fixture("wma/ffmpeg-wmav2.wma")));
    ASSERT_EQ(file.objects.size(), 2u);  // the header and the data object
    // An index object behind the audio, and bytes behind that.
    file.objects.push_back(AsfParts::object(std::string(16, '\x90'), "index entries"));
    file.tail = "tail";
    const AsfHeaderParts parts = AsfHeaderParts::of(file.objects.front());
    // ffmpeg's header: the file properties, an empty header extension, the
    // content description, the extended content description, the stream
    // properties and the codec list.
    ASSERT_EQ(parts.objects.size(), 6u);
    const std::uint64_t headerSize = file.objects.front().size();
    const std::string behind = "an object behind the ASF header would change";
    const std::string unedited = "an object of the ASF header that the write does not edit would change";
    const auto row = [&](const char* what, const std::function<void(AsfParts&)>& change, const std::string& why) {
        return LayoutRow{what, changed(file, change).bytes(), why};
    };
    const auto header = [&](const char* what, const std::function<void(AsfHeaderParts&)>& change,
                            const std::string& why) { return row(what, inHeader(change), why); };
    const auto moved = [](std::vector<std::string>& objects, std::size_t from, std::size_t to) {
        const std::string o = objects[from];
        objects.erase(objects.begin() + static_cast<long>(from));
        objects.insert(objects.begin() + static_cast<long>(to), o);
    };
    const std::vector<LayoutRow> rows = {
        row("the same file", [](AsfParts&) {}, ""),
        header("a byte of the title", [](AsfHeaderParts& h) { h[kContentDescription][34] ^= 1; }, ""),
        header("the extended content description emptied",
               [](AsfHeaderParts& h) { h[kExtendedContent] = emptyAttributes(0); }, ""),
        header("a metadata library in the header extension",
               [](AsfHeaderParts& h) {
                   h[kHeaderExtension] = headerExtension({AsfParts::object(kMetadataLibraryGuid, littleEndian(0, 2))});
               },
               ""),
        header("the content description moved to the end",
               [&](AsfHeaderParts& h) { moved(h.objects, h.indexOf(kContentDescription), h.objects.size() - 1); }, ""),
        // What an edit must never do to the other objects of the header.
        header("a byte of the file properties", [](AsfHeaderParts& h) { h[kFileProperties][40] ^= 1; }, unedited),
        header("the codec list dropped",
               [](AsfHeaderParts& h) { h.objects.erase(h.objects.begin() + static_cast<long>(h.indexOf(kCodecList))); },
               unedited),
        header("the stream properties twice", [](AsfHeaderParts& h) { h.objects.push_back(h[kStreamProperties]); },
               unedited),
        header("the data object copied into the header",
               [&](AsfHeaderParts& h) { h.objects.push_back(file.objects[1]); }, unedited),
        header("the stream properties in front of the file properties",
               [&](AsfHeaderParts& h) { moved(h.objects, h.indexOf(kStreamProperties), 0); }, unedited),
        header("another object in the header extension",
               [](AsfHeaderParts& h) {
                   h[kHeaderExtension] = headerExtension({AsfParts::object(kPaddingGuid, std::string(8, '\0'))});
               },
               unedited),
        // A new header that does not hold what it says.
        header("a count one too high", [](AsfHeaderParts& h) { h.count = 7; },
               "the new header: the ASF header counts 7 objects but holds 6"),
        row("bytes no object fills", growHeader,
            "the new header: the bytes of the ASF header from offset " + std::to_string(headerSize) +
                " on are no whole object"),
        header("the title's length running past the content description",
               [](AsfHeaderParts& h) { h[kContentDescription][24] += 2; },
               "the new header: the object at offset " + std::to_string(parts.offsetOf(kContentDescription)) +
                   " of the ASF header does not hold what its fields say"),
        header("the reserved bytes", [](AsfHeaderParts& h) { h.reserved = std::string(2, '\0'); },
               "the reserved bytes of the ASF header would change"),
        // Behind the header.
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

// Only the header object is read into memory: a file larger than any
// memory bound reads by its header, one whose header holds bytes no object
// fills too, by the objects that are whole.
TEST_F(WmaTagTest, OnlyTheHeaderIsRead) {
    const std::string fixture = scratch::readBytes(encoded("source.wma"));
    AsfParts loose = AsfParts::of(fixture);
    growHeader(loose);
    const std::uint64_t large = 600ull << 20;  // the file's size, mostly a hole
    for (const std::string& bytes : {fixture, loose.bytes()}) {
        const std::string path = put("large.wma", bytes);
        std::filesystem::resize_file(path, large);
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), u"Original");
        EXPECT_EQ(track->getAlbum(), u"Album");
        EXPECT_EQ(track->getPlaytime(), 2);
        EXPECT_EQ(track->getBitrate(), 32000);
        std::filesystem::remove(path);
    }
}

// A header that does not hold what it says is never written: the editor's
// parser would save over bytes the file does not hold, copy the data object
// into the header, or drop the objects it was not told of. The file stays
// byte for byte and the trace says why; a read takes the whole objects that
// hold what they say.
TEST_F(WmaTagTest, AHeaderThatDoesNotHoldWhatItSaysIsNotWritten) {
    const std::string bytes = scratch::readBytes(encoded("source.wma"));
    const AsfParts file = AsfParts::of(bytes);
    const AsfHeaderParts parts = AsfHeaderParts::of(file.objects.front());
    ASSERT_EQ(parts.objects.size(), 6u);
    const std::size_t header = file.objects.front().size();
    struct Row {
        const char* what;
        std::string bytes;
        std::string why;
        bool albumReads;  // the extended content description is sound
    };
    const auto cut = [&](const char* what, std::size_t bytesShort) {
        return Row{what, bytes.substr(0, header - bytesShort),
                   "the ASF header object of " + std::to_string(header) + " bytes runs past the end of the file at " +
                       std::to_string(header - bytesShort),
                   true};
    };
    const auto withHeader = [&](const std::function<void(AsfHeaderParts&)>& change) {
        return changed(file, inHeader(change)).bytes();
    };
    const std::string notAsSaid = " of the ASF header does not hold what its fields say";
    const Row rows[] = {
        cut("cut 1 byte short inside its header", 1),
        cut("cut 5 bytes short inside its header", 5),
        cut("cut 10 bytes short inside its header", 10),
        {"a count one too high", withHeader([](AsfHeaderParts& h) { h.count = 7; }),
         "the ASF header counts 7 objects but holds 6", true},
        {"a count two too low", withHeader([](AsfHeaderParts& h) { h.count = 4; }),
         "the ASF header counts 4 objects but holds 6", true},
        {"bytes no object fills", changed(file, growHeader).bytes(),
         "the bytes of the ASF header from offset " + std::to_string(header) + " on are no whole object", true},
        {"more attributes counted than held", withHeader([](AsfHeaderParts& h) { h[kExtendedContent][24] += 1; }),
         "the object at offset " + std::to_string(parts.offsetOf(kExtendedContent)) + notAsSaid, false},
        {"a metadata library value of 4 GiB",
         withHeader([](AsfHeaderParts& h) { h[kHeaderExtension] = headerExtension({libraryAttributeOf(0xFFFFFFF0u)}); }),
         "the object at offset " + std::to_string(parts.offsetOf(kHeaderExtension)) + notAsSaid, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = putAlone(row.bytes);
        ContentEntryTrackRef track = readFresh(path);
        EXPECT_EQ(track->getTitle(), u"Original");
        EXPECT_EQ(track->getAlbum(), row.albumReads ? u"Album" : u"");
        fillTrack(*track);
        expectWriteRefused(track, "WMA", row.why);
    }
}

// Bounds taken before the editor's parser allocates: a header object larger
// than 32 MiB, or one whose objects count more attributes or hold more
// objects than a header needs, is neither read nor written, and the trace
// says why. Every value lies within the header, so none is larger.
TEST_F(WmaTagTest, AHeaderBeyondTheBoundsIsRefused) {
    const std::string bytes = scratch::readBytes(encoded("source.wma"));
    const AsfParts file = AsfParts::of(bytes);
    const std::size_t header = file.objects.front().size();
    const auto withHeader = [&](const std::function<void(AsfHeaderParts&)>& change) {
        return changed(file, inHeader(change)).bytes();
    };
    // A header that ends in padding of the size given; the file ends there,
    // the padding a hole.
    const std::uint64_t large = 40ull << 20;
    const auto padded = [&](std::uint64_t headerSize) {
        std::string start = withHeader([&](AsfHeaderParts& h) {
            h.objects.push_back(AsfParts::object(kPaddingGuid, std::string()));
        });
        start.resize(header + 24);
        const std::uint64_t padding = headerSize - header;
        start.replace(16, 8, littleEndian(headerSize, 8));
        start.replace(header + 16, 8, littleEndian(padding, 8));
        return start;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::uint64_t size;  // of the file, the bytes given followed by a hole
        std::string why;
    } rows[] = {
        {"a header of 40 MiB", padded(large), large,
         "the ASF header object of " + std::to_string(large) + " bytes is larger than the 33554432 bytes a tag edit "
                                                                "takes into memory"},
        {"a header stating 2^62 bytes", withHeader([](AsfHeaderParts&) {}).replace(16, 8, littleEndian(1ull << 62, 8)),
         0, "the ASF header object of 4611686018427387904 bytes is larger than the 33554432 bytes a tag edit takes "
            "into memory"},
        {"more than 65535 attributes",
         withHeader([](AsfHeaderParts& h) {
             h.objects.push_back(emptyAttributes(65535));
             h.objects.push_back(emptyAttributes(1));
         }),
         0, "the objects of the ASF header count more than 65535 attributes"},
        {"more than 4096 objects",
         withHeader([](AsfHeaderParts& h) {
             for (int i = 0; i < 4096; ++i) h.objects.push_back(AsfParts::object(kPaddingGuid, std::string()));
         }),
         0, "the ASF header holds more than 4096 objects"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = putAlone(row.bytes);
        if (row.size) std::filesystem::resize_file(path, row.size);
        ContentEntryTrackRef track = trackFor(path);
        {
            capture::SinkCapture trace;
            EXPECT_EQ(read(track), kTagResultFailed);
            EXPECT_EQ(trace.texts, std::vector<std::string>{std::string(kTagTraceChannel + 1) + ": WMA read " + path +
                                                            ": " + row.why + "\n"});
        }
        fillTrack(*track);
        expectWriteRefused(track, "WMA", row.why);
        std::filesystem::remove(path);
    }
}

TEST_F(WmaTagTest, WhatIsNoWmaFileIsLeftAlone) {
    const std::string wma = encoded("cut.wma");
    const std::string bytes = scratch::readBytes(wma);
    std::filesystem::remove(wma);
    const std::string notWma = "not a WMA file: no ASF header that reads";
    const struct {
        const char* what;
        std::string bytes;
        std::string why;  // of the write
    } rows[] = {
        {"text", std::string(3000, 'x'), notWma},
        // No object of it is whole, so there is nothing to read.
        {"the header object alone, cut short", bytes.substr(0, 100),
         "the ASF header object of " + std::to_string(AsfParts::of(bytes).objects.front().size()) +
             " bytes runs past the end of the file at 100"},
        {"an MP3 file", scratch::readBytes(audio::fixture("tagged-v24.mp3")), notWma},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        expectLeftAlone("refused.wma", row.bytes, "WMA", row.why);
    }
}

}  // namespace
}  // namespace HV::DB
