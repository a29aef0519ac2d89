// The checks a tag write runs on its copy before the copy replaces the
// user's file: they must pass a changed tag and catch any other change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Database/AudioFileTags/AudioFileCompare.h"
#include "common/Scratch.h"
#include "krn/FileName.h"
#include "platform/Text.h"

namespace HV::DB {
namespace {

// Packs four characters big-endian: "ID3 " puts 'I' in the top byte.
std::uint32_t id(const char (&name)[5]) {
    return std::uint32_t{static_cast<unsigned char>(name[0])} << 24 | std::uint32_t{static_cast<unsigned char>(name[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(name[2])} << 8 | static_cast<unsigned char>(name[3]);
}

// IFF sizes are big-endian.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The size field counts the data only; an odd size adds one pad byte, so "odd" makes 4 + 4 + 3 + 1
// = 12 bytes.
std::string chunk(const std::string& chunkId, const std::string& data) {
    return chunkId + be32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// The size covers the type and chunks but not junk, so junk lies past the form's declared end.
std::string form(const std::string& type, const std::vector<std::string>& chunks, const std::string& junk = {}) {
    std::string body = type;
    for (const std::string& c : chunks) body += c;
    return "FORM" + be32(static_cast<std::uint32_t>(body.size())) + body + junk;
}

class AudioFileCompareTest : public ::testing::Test {
protected:
    // Each row rewrites "a" and "b", so the rows do not depend on one another.
    KRN::FileName file(const std::string& name, const std::string& bytes) {
        scratch::writeBytes(folder_.native(name), bytes);
        return KRN::FileName(HV::PAL::fromNative(folder_.native(name)));
    }
    scratch::Folder folder_;
};

// Rows are true only when after equals before with the run [at, at + oldRun) swapped for newRun
// bytes. In "tag grown", the prefixes AAAA match and BBBBBBBB follows at 8 in before and at 10 in
// after.
TEST_F(AudioFileCompareTest, OnlyTheTagRunReplaced) {
    struct Row {
        const char* name;
        std::string before, after;
        std::uint64_t at, oldRun, newRun;
        bool same;
    } rows[] = {
        {"tag grown", "AAAATTTTBBBBBBBB", "AAAAXXXXXXBBBBBBBB", 4, 4, 6, true},
        {"tag shrunk", "AAAATTTTBBBBBBBB", "AAAAXXBBBBBBBB", 4, 4, 2, true},
        {"tag added at the front", "BBBBBBBB", "XXXXBBBBBBBB", 0, 0, 4, true},
        {"tag removed", "TTTTBBBBBBBB", "BBBBBBBB", 0, 4, 0, true},
        {"unchanged", "TTTTBBBB", "TTTTBBBB", 0, 4, 4, true},
        {"last audio byte changed", "AAAATTTTBBBBBBBB", "AAAAXXXXXXBBBBBBBC", 4, 4, 6, false},
        {"audio cut short", "AAAATTTTBBBBBBBB", "AAAAXXXXXXBBBBBBB", 4, 4, 6, false},
        {"byte before the tag changed", "AAAATTTTBBBBBBBB", "AAAXXXXXXXBBBBBBBB", 4, 4, 6, false},
        {"a second place changed", "TTTTBBBBCCCC", "XXXXBBBBCCDC", 0, 4, 4, false},
        {"audio grown behind the tag", "TTTTBBBB", "XXXXBBBBB", 0, 4, 4, false},
        {"old run larger than the file", "TT", "XX", 0, 4, 2, false},
        // One run changed, but not where the tag is.
        {"tag kept, audio end replaced", "TTTTBBBBCCCC", "TTTTBBBBXXXX", 0, 4, 4, false},
        {"new run inserted inside the audio", "BBBBCCCC", "BBBBXXXXCCCC", 0, 0, 4, false},
        {"tag kept, audio middle replaced", "TTTTBBBBCCCCDDDD", "TTTTBBBBXXXXDDDD", 0, 4, 4, false},
        {"run past the end", "TTTT", "TTTT", 2, 4, 4, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(differsOnlyInRunAt(file("a", row.before), file("b", row.after), row.at, row.oldRun, row.newRun),
                  row.same);
    }
    // A missing second file is a failure, not a match.
    EXPECT_FALSE(differsOnlyInRunAt(file("a", "x"), KRN::FileName(folder_.path("missing")), 0, 0, 0));
}

TEST_F(AudioFileCompareTest, IffChunksBesideTheTag) {
    const std::string comm = chunk("COMM", std::string(18, 'c'));
    const std::string appl = chunk("APPL", "odd");  // carries a pad byte
    const std::string ssnd = chunk("SSND", std::string(40, 's'));
    const std::string tagOld = chunk("ID3 ", "old tag");
    const std::string tagNew = chunk("ID3 ", "a new, longer tag");
    const std::string before = form("AIFF", {comm, appl, tagOld, ssnd});
    std::string padChanged = form("AIFF", {comm, appl, ssnd, tagNew});
    // 12 is the FORM id, size and type; after COMM come APPL's 8 header bytes and 3 data bytes, so
    // this changes APPL's pad byte.
    padChanged[12 + comm.size() + 8 + 3] = 'p';
    // The form's size field claims more than the file holds.
    std::string overstated = form("AIFF", {comm, appl, ssnd, tagNew});
    // Raises the declared size 100000 bytes beyond what the file holds.
    overstated.replace(4, 4, be32(static_cast<std::uint32_t>(overstated.size() - 8 + 100000)));
    struct Row {
        const char* name;
        std::string after;
        bool same;
    } rows[] = {
        {"tag replaced and moved to the end", form("AIFF", {comm, appl, ssnd, tagNew}), true},
        {"tag removed", form("AIFF", {comm, appl, ssnd}), true},
        {"lower-case tag chunk", form("AIFF", {comm, appl, ssnd, chunk("id3 ", "x")}), true},
        {"sample changed", form("AIFF", {comm, appl, tagNew, chunk("SSND", std::string(39, 's') + "t")}), false},
        {"pad byte changed", padChanged, false},
        {"chunks reordered", form("AIFF", {appl, comm, ssnd}), false},
        {"chunk dropped", form("AIFF", {comm, ssnd}), false},
        {"form type changed", form("AIFC", {comm, appl, ssnd}), false},
        {"bytes after the form added", form("AIFF", {comm, appl, ssnd}, "junk"), false},
        {"not an IFF file", std::string(60, 'x'), false},
        {"form size overstated", overstated, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both spellings of the tag chunk id are excluded, so the lower-case tag also counts as
        // the tag.
        EXPECT_EQ(sameIffChunksExcept(file("a.aiff", before), file("b.aiff", row.after), {id("ID3 "), id("id3 ")}),
                  row.same);
    }
}

}  // namespace
}  // namespace HV::DB
