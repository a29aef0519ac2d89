// An ID3v2 tag read from a stream: the tag of a file mutagen tagged, whole,
// cut short and with sizes that do not fit what the stream holds.
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>

#include <gtest/gtest.h>

#include <string>

#include "krn/Stream.h"
#include "tags/AudioFixtures.h"
#include "tags/id3v2/Id3V2TagStream.h"
#include "tags/id3v2/SeratoGeobMarkers.h"

namespace HV::DB {
namespace {

// The leading ID3v2 tag of the fixture (header and body).
std::string tagBytes(const std::string& fixture) {
    const std::string file = scratch::readBytes(audio::fixture(fixture));
    return file.substr(0, file.size() - audio::afterId3v2(file).size());
}

struct Parsed {
    std::string title;
    std::size_t frames = 0;
    bool markers = false;
    std::size_t unread = 0;  // bytes the stream still held afterwards
};

Parsed parse(std::string bytes, std::uint32_t size) {
    KRN::MemoryStream stream;
    stream.memoryStorage().openBuffer(KRN::kStorageModeRead, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    Id3V2TagStream tag(stream, size);
    Parsed out;
    out.title = tag.title().to8Bit(true);
    out.frames = tag.frameList().size();
    SeratoMarkerSet set;
    out.markers = readSeratoMarkersGeob(set, &tag);
    out.unread = static_cast<std::size_t>(stream.storage()->remaining());
    return out;
}

TEST(Id3V2TagStream, ReadsWhatTheStreamHolds) {
    for (const char* fixture : {"tagged-v23.mp3", "tagged-v24.mp3"}) {
        SCOPED_TRACE(fixture);
        const std::string tag = tagBytes(fixture);
        ASSERT_GT(tag.size(), 900u);
        const std::uint32_t size = static_cast<std::uint32_t>(tag.size());

        const Parsed whole = parse(tag + "audio after the tag", size);
        EXPECT_EQ(whole.title, "Caf\u00e9 Latin");
        EXPECT_TRUE(whole.markers);
        EXPECT_GE(whole.frames, 18u);
        EXPECT_EQ(whole.unread, std::string("audio after the tag").size());

        // A size larger than the stream: the body is cut to what is there,
        // and the frames before the cut are read.
        const Parsed cut = parse(tag.substr(0, 600), 0xFFFFFFFFu);
        EXPECT_EQ(cut.title, "Caf\u00e9 Latin");
        EXPECT_LT(cut.frames, whole.frames);
        EXPECT_FALSE(cut.markers);  // the GEOB frame lies behind the cut
        EXPECT_EQ(cut.unread, 0u);

        // Fewer than ten bytes: no header, an empty tag, nothing read.
        const Parsed none = parse(tag, 9);
        EXPECT_EQ(none.frames, 0u);
        EXPECT_EQ(none.unread, tag.size());

        // A header alone, or a body too short for one frame header.
        EXPECT_EQ(parse(tag.substr(0, 10), size).frames, 0u);
        EXPECT_EQ(parse(tag.substr(0, 19), size).frames, 0u);
    }
    // Bytes that are no tag at all give an empty tag.
    EXPECT_EQ(parse(std::string(64, 'x'), 64).frames, 0u);
}

}  // namespace
}  // namespace HV::DB
