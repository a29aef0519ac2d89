// The checks a tag write runs on its copy before the copy replaces the
// user's file: they must pass a changed tag and catch any other change.
#include "tags/rewrite/LayoutCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Scratch.h"
#include "krn/FileName.h"
#include "krn/FourCharCode.h"
#include "platform/Text.h"

namespace HV::DB {
namespace {

using HV::KRN::fourCharCode;

// Each test gets its own scratch folder, and file() writes into it, so writing the same name twice
// replaces the earlier bytes.
class LayoutCheckTest : public ::testing::Test {
protected:
    // Writes the bytes under name in the scratch folder and returns that path as a FileName made
    // from the native path.
    KRN::FileName file(const std::string& name, const std::string& bytes) {
        scratch::writeBytes(folder_.native(name), bytes);
        return KRN::FileName(HV::PAL::fromNative(folder_.native(name)));
    }
    // check(before, after) with the file before opened and a plan that puts
    // every byte of after, so each comparison reads both.
    template <typename Check>
    bool onPlan(const std::string& before, const std::string& after, Check check) {
        // The plan is built on this same shared reader, so the check and the plan both read the
        // one opened copy of before. A failed open is only recorded, so the check still runs and
        // the row fails on its own result.
        auto reader = std::make_shared<FileRangeReader>();
        EXPECT_TRUE(reader->open(file("before", before)));
        RewritePlan plan(reader);
        // There is one put of the whole of after and no keep, so no byte of the plan is proven by
        // its position and the check has to read and compare every one.
        plan.put(after.data(), after.size());
        return check(*reader, plan);
    }
    scratch::Folder folder_;
};

TEST_F(LayoutCheckTest, OnlyTheTagRunReplaced) {
    struct Row {
        const char* name;
        std::string before, after;
        // at is where the tag run starts in both files, oldRun is its length in before and newRun
        // its length in after. For "tag grown", before[0,4) "AAAA" must equal after[0,4), the 4
        // bytes at 4 give way to 6, and before[8,16) must equal after[10,18). That makes after
        // 4+6+8 = 18 bytes, so the row holds.
        std::uint64_t at, oldRun, newRun;
        // same is what differsOnlyInRunAt must answer. "run past the end" expects false even
        // though the files are identical, because at 2 plus oldRun 4 reaches 6 in a 4-byte file.
        // "old run larger than the file" fails the same way, with 0+4 against 2 bytes.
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
        EXPECT_EQ(onPlan(row.before, row.after,
                         [&](FileRangeReader& a, RewritePlan& b) {
                             return differsOnlyInRunAt(a, b, row.at, row.oldRun, row.newRun);
                         }),
                  row.same);
    }
}

// A run the plan keeps from the same place of the file needs no reading; a
// run kept from another place is compared like new bytes.
TEST_F(LayoutCheckTest, KeptRunsProveThemselvesAndMisplacedOnesAreRead) {
    // One reader is opened once and shared by all three plans below; reader is the plain reference
    // the check takes.
    auto shared = std::make_shared<FileRangeReader>();
    FileRangeReader& reader = *shared;
    ASSERT_TRUE(reader.open(file("before", "AAAATTTTBBBBCCCC")));
    RewritePlan grown(shared);
    // This plan reads as AAAA, six X, then file bytes 8..16, so plan offsets 10..18 come from file
    // offsets 8..16.
    grown.keep(0, 4);
    grown.put("XXXXXX", 6);
    grown.keep(8, 8);
    // keeps holds only inside one keep taken from that file offset. (10, 8, 8) is the whole last
    // keep, while (12, 10, 7) would end at plan offset 19, one past the 18 bytes the plan holds.
    EXPECT_TRUE(grown.keeps(10, 8, 8));
    EXPECT_FALSE(grown.keeps(10, 4, 8)) << "not from that place of the file";
    EXPECT_FALSE(grown.keeps(12, 10, 7)) << "past the kept run";
    EXPECT_FALSE(grown.keeps(12, 10, UINT64_MAX)) << "a count that wraps past the run's start";
    EXPECT_TRUE(differsOnlyInRunAt(reader, grown, 4, 4, 6));

    // Both tail runs are kept, but file 12..16 lands at plan 8 and file 8..12 at plan 12. The plan
    // therefore reads CCCC before BBBB, and the check has to read those runs and fail.
    RewritePlan swapped(shared);
    swapped.keep(0, 4);
    swapped.put("XXXX", 4);
    swapped.keep(12, 4);
    swapped.keep(8, 4);
    EXPECT_FALSE(differsOnlyInRunAt(reader, swapped, 4, 4, 4));

    RewritePlan pastTheEnd(shared);
    // 12 + 8 = 20 runs past the 16-byte file, so keep refuses it and the plan reports itself
    // unusable.
    EXPECT_FALSE(pastTheEnd.keep(12, 8));
    EXPECT_FALSE(pastTheEnd.usable());
}

// Chunk files of either byte order, built by hand.
class ChunkFile {
public:
    // magic is the four bytes at the front, type is the form type that opens the body, and
    // bigEndian sets the order of every size field written.
    ChunkFile(const char* magic, const char* type, bool bigEndian) : magic_(magic), type_(type), big_(bigEndian) {}

    std::string size(std::uint32_t v) const {
        // Builds the four bytes most significant first and reverses them for little-endian: 0x12
        // gives 00 00 00 12 or 12 00 00 00.
        const std::string be{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                             static_cast<char>(v)};
        return big_ ? be : std::string(be.rbegin(), be.rend());
    }
    std::string chunk(const std::string& id, const std::string& data) const {
        // A chunk is its id, the size of its data without the pad, the data, and one zero pad byte
        // when the size is odd. For example, "odd" makes 4+4+3+1 = 12 bytes.
        return id + size(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
    }
    std::string form(const std::vector<std::string>& chunks, const std::string& junk = {},
                     const char* type = nullptr) const {
        // type overrides the form type for one file. The size field counts the type and the
        // chunks, but not the magic, the size field itself, or any junk appended after them.
        std::string body = type ? type : type_;
        for (const std::string& c : chunks) body += c;
        return magic_ + size(static_cast<std::uint32_t>(body.size())) + body + junk;
    }

private:
    std::string magic_, type_;
    bool big_;
};

TEST_F(LayoutCheckTest, ChunksBesideTheTagInEitherByteOrder) {
    struct Format {
        const char* name;
        const ChunkFileFormat& format;
        ChunkFile file;
        // A form type the same magic can carry, used to show that a changed form type is caught.
        const char* otherType;
    } formats[] = {
        {"AIFF", kIffForm, ChunkFile("FORM", "AIFF", true), "AIFC"},
        {"WAV", kRiffForm, ChunkFile("RIFF", "WAVE", false), "AVI "},
        {"RF64", kRiffForm, ChunkFile("RF64", "WAVE", false), "AVI "},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const ChunkFile& c = f.file;
        const std::string comm = c.chunk("COMM", std::string(18, 'c'));
        const std::string appl = c.chunk("APPL", "odd");  // carries a pad byte
        const std::string ssnd = c.chunk("SSND", std::string(40, 's'));
        const std::string tagOld = c.chunk("ID3 ", "old tag");
        const std::string tagNew = c.chunk("ID3 ", "a new, longer tag");
        const std::string before = c.form({comm, appl, tagOld, ssnd});
        std::string padChanged = c.form({comm, appl, ssnd, tagNew});
        // Offset 12 skips the magic, size and form type; comm.size() is 8 + 18 = 26; then 8 skips
        // APPL's header and 3 skips "odd". So byte 49 is APPL's pad byte.
        padChanged[12 + comm.size() + 8 + 3] = 'p';
        // The form's size field claims more than the file holds.
        std::string overstated = c.form({comm, appl, ssnd, tagNew});
        // The true size field would be overstated.size() - 8; a value 100000 larger is written
        // over bytes 4..8 in the format's own byte order.
        overstated.replace(4, 4, c.size(static_cast<std::uint32_t>(overstated.size() - 8 + 100000)));
        struct Row {
            const char* name;
            std::string after;
            const char* why;  // empty: the check holds
        } rows[] = {
            {"tag replaced and moved to the end", c.form({comm, appl, ssnd, tagNew}), ""},
            {"tag removed", c.form({comm, appl, ssnd}), ""},
            {"lower-case tag chunk", c.form({comm, appl, ssnd, c.chunk("id3 ", "x")}), ""},
            {"sample changed", c.form({comm, appl, tagNew, c.chunk("SSND", std::string(39, 's') + "t")}),
             "a chunk other than the tag's would change"},
            {"pad byte changed", padChanged, "a chunk other than the tag's would change"},
            {"chunks reordered", c.form({appl, comm, ssnd}), "a chunk other than the tag's would change"},
            {"chunk dropped", c.form({comm, ssnd}), "a chunk other than the tag's would change"},
            {"form type changed", c.form({comm, appl, ssnd}, {}, f.otherType),
             "a chunk other than the tag's would change"},
            {"bytes after the form added", c.form({comm, appl, ssnd}, "junk"),
             "the bytes after the last chunk would change"},
            {"not a chunk file", std::string(60, 'x'), f.format.name},
            {"form size overstated", overstated, "the form's size no longer reaches as far past its chunks"},
        };
        // Both spellings of the tag id count as the tag, which is why the lower-case row holds.
        const ChunkLayoutCheck check(f.format, {fourCharCode("ID3 "), fourCharCode("id3 ")});
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            std::string why;
            const bool holds =
                onPlan(before, row.after, [&](FileRangeReader& a, RewritePlan& b) { return check.holds(a, b, why); });
            // A row with an empty why must hold. Any other row must fail with why containing that
            // text, and for a file that is not a chunk file the expected text is the format's
            // name.
            EXPECT_EQ(holds, row.why[0] == '\0');
            if (row.why[0] != '\0') {
                EXPECT_NE(why.find(row.why), std::string::npos) << why;
            }
        }
    }
}

// The walker takes the magics of its format only, and sizes in its order.
TEST_F(LayoutCheckTest, TheWalkerReadsSizesInTheFormatsOrder) {
    const ChunkFile riff("RIFF", "WAVE", false);
    const std::string wav = riff.form({riff.chunk("fmt ", std::string(16, 'f')), riff.chunk("data", "abc")});
    FileRangeReader reader;
    ASSERT_TRUE(reader.open(file("a.wav", wav)));
    ChunkLayout layout;
    // fmt has 16 bytes of data, so its entry spans 24 bytes with the header; data has 3 bytes
    // padded to 4, so 12. The file is 12 + 24 + 12 = 48 bytes, and tail, where the last chunk
    // ends, is that size.
    ASSERT_TRUE(walkChunks(reader, kRiffForm, layout));
    EXPECT_EQ(layout.formType, fourCharCode("WAVE"));
    ASSERT_EQ(layout.chunks.size(), 2u);
    EXPECT_EQ(layout.chunks[0].id, fourCharCode("fmt "));
    EXPECT_EQ(layout.chunks[0].bytes, 8u + 16u);
    EXPECT_EQ(layout.chunks[1].id, fourCharCode("data"));
    EXPECT_EQ(layout.chunks[1].bytes, 8u + 4u) << "3 bytes of data and the pad byte";
    EXPECT_EQ(layout.tail, wav.size());
    // Read as big-endian, the same file is no FORM file.
    EXPECT_FALSE(walkChunks(reader, kIffForm, layout));
}

}  // namespace
}  // namespace HV::DB
