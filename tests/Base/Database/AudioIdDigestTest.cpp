/*
 * Checks the unpadded block compression behind the audio and picture ids: fixed input words and
 * the folder number, folder text and 28-character name derived from them, agreement with standard
 * MD5 once the padding is added by hand, how trailing zeros and bad lengths are treated, that the
 * name keeps all 128 bits, and the equality, null test and text form of a 256-byte AudioId.
 */
#include "Base/Database/AudioIdDigest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace HV::DB {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is i*step cut to 8 bits; with step 7, byte 40 is 280 mod 256 = 24.
Bytes iota(std::size_t n, unsigned step = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * step);
    return b;
}

Md5Digest digestOf(const Bytes& b) { return md5BlocksNoPadding(b.data(), static_cast<std::int32_t>(b.size())); }

// Word 0 first, each as eight uppercase hex digits, the form of Case::words.
std::string hexWords(const Md5Digest& d) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X %08X %08X %08X", d.words[0], d.words[1], d.words[2], d.words[3]);
    return text;
}

// Each UTF-16 unit is cut to one char, which keeps the ASCII names and folders compared here
// intact.
std::string narrow(const KRN::WString& w) { return std::string(w.begin(), w.end()); }

// Words, folder and name computed by an independent implementation of the
// unpadded compression.
TEST(AudioIdDigestTest, KnownVectors) {
    struct Case {
        const char* label;
        Bytes input;
        const char* words;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"abc", Bytes{'a', 'b', 'c'}, "EFD3798D 67172590 A41379C7 E3A77BBC", "013", "NM4G3XDQMJORTBHO4GBSC234O0RD"},
        {"bytes 0..255", iota(256), "0C12BE62 7F0F0212 6220B711 161B8482", "098", "CTPFBGASQA4Q5BRYNBCRBCEBXBLA"},
        {"empty: one zero block", Bytes{}, "031F1DAC 6EA58ED0 1FAB67B7 74317791", "044", "MNH4RBAQWDLKXBX3ZW0PAR23CD0B"},
        {"one whole block, then a zero block", iota(64), "88464548 D3612E15 303BB4BC 30C83BC3", "072",
         "IKRMEECVQLCWJD2FNXDYAD4OQMYA"},
        {"all-zero id", Bytes(256), "272DB99F 0479DD1E C6AB61BD 3AE1448A", "031", "5MO1STA4IXTHCA3NYWKDDKERCO3A"},
        {"512-byte picture id", iota(512, 7), "686CD543 6C5D82D9 B7F2F39D 718460A1", "067",
         "DKVZGUBZWA1FWB322F51CBFYIYYB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Md5Digest d = digestOf(c.input);
        EXPECT_EQ(hexWords(d), c.words);
        EXPECT_EQ(narrow(digestFolderText(d)), c.folder);
        EXPECT_EQ(narrow(digestFileName(d)), c.name);
        // The folder number is the folder text read as an integer, so "013" means 13.
        EXPECT_EQ(digestFolderNumber(d), std::stoi(c.folder));
    }
}

// Standard MD5 is this compression over the padded message. Cut the padded
// message after its last non-zero byte: the zero fill of the final partial
// block then rebuilds the padding, so both must give the same words.
TEST(AudioIdDigestTest, MatchesOpenSslMd5WithPaddingAddedByHand) {
    // A fixed seed keeps the random messages the same on every run.
    std::mt19937 random(20240611);
    for (std::size_t length = 0; length <= 200; ++length) {
        Bytes message(length);
        for (auto& b : message) b = static_cast<std::uint8_t>(random());

        Bytes padded = message;
        padded.push_back(0x80);
        while (padded.size() % 64 != 56) padded.push_back(0);
        const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
        // The bit count goes in low byte first; a 3-byte message gets 0x80 at offset 3, zeros up
        // to 56, then 24 as the length.
        for (int i = 0; i < 8; ++i) padded.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        while (padded.back() == 0) padded.pop_back();
        // The cut must leave a partial last block, or the zero fill could not rebuild the trimmed
        // padding.
        ASSERT_NE(padded.size() % 64, 0u);

        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLength = 0;
        ASSERT_EQ(EVP_Digest(message.data(), message.size(), md, &mdLength, EVP_md5(), nullptr), 1);
        ASSERT_EQ(mdLength, 16u);
        Md5Digest expected;
        // Each word is rebuilt low byte first from the 16 digest bytes.
        for (int w = 0; w < 4; ++w) {
            expected.words[w] = static_cast<std::uint32_t>(md[4 * w]) | static_cast<std::uint32_t>(md[4 * w + 1]) << 8 |
                                static_cast<std::uint32_t>(md[4 * w + 2]) << 16 |
                                static_cast<std::uint32_t>(md[4 * w + 3]) << 24;
        }
        EXPECT_EQ(hexWords(digestOf(padded)), hexWords(expected)) << "message length " << length;
    }
}

TEST(AudioIdDigestTest, TrailingZerosOnlyMatterWhenTheyFillAnotherBlock) {
    const Bytes block = iota(64, 3);
    const Md5Digest whole = digestOf(block);
    Bytes longer = block;
    for (int extra = 1; extra < 64; ++extra) {
        longer.push_back(0);
        EXPECT_EQ(digestOf(longer), whole) << extra << " zero bytes";
    }
    // 127 bytes run as two blocks, the second zero-filled; 128 bytes are two whole blocks followed
    // by a final zero block, three in all.
    longer.push_back(0);   // 128 bytes: a second zero block before the final one
    EXPECT_NE(digestOf(longer), whole);
}

TEST(AudioIdDigestTest, NegativeOrMissingInputDigestsAsEmpty) {
    const Md5Digest empty = md5BlocksNoPadding(nullptr, 0);
    const Bytes some = iota(10);
    // Negative lengths and null data both digest like empty input.
    EXPECT_EQ(md5BlocksNoPadding(some.data(), -1), empty);
    EXPECT_EQ(md5BlocksNoPadding(some.data(), INT32_MIN), empty);
    EXPECT_EQ(md5BlocksNoPadding(nullptr, 100), empty);
}

// The 28 characters carry every bit: each single-bit change of a word gives
// another name, and the 7th symbol of a word only ever spans "A" to "D".
TEST(AudioIdDigestTest, NameCarriesAll128Bits) {
    Md5Digest zero;
    const KRN::WString base = digestFileName(zero);
    EXPECT_EQ(narrow(base), std::string(28, 'A'));
    for (int w = 0; w < 4; ++w) {
        for (int bit = 0; bit < 32; ++bit) {
            Md5Digest d;
            d.words[w] = 1u << bit;
            const KRN::WString name = digestFileName(d);
            ASSERT_EQ(name.size(), kDigestNameLength);
            // Each word takes seven 5-bit symbols; bit 13 of word 2 lands at 2*7 + 13/5 = 16 as
            // "BCEIQ"[3].
            const std::size_t at = static_cast<std::size_t>(w * 7 + bit / 5);
            EXPECT_EQ(name[at], u"BCEIQ"[bit % 5]) << "word " << w << " bit " << bit;
            for (std::size_t i = 0; i < name.size(); ++i) {
                if (i != at) {
                    EXPECT_EQ(name[i], u'A');
                }
            }
        }
    }
    Md5Digest ones;
    ones.words = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // Each word gives six full symbols and a seventh from its top two bits.
    EXPECT_EQ(narrow(digestFileName(ones)), "555555D555555D555555D555555D");
    EXPECT_EQ(narrow(digestFolderText(ones)), "127");
}

TEST(AudioIdDigestTest, EqualityAndText) {
    AudioId a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i);
    AudioId b = a;
    EXPECT_TRUE(audioIdEquals(a, b));
    // A change in the last byte and one in the top bit of the first byte are both noticed.
    b[255] ^= 1;
    EXPECT_FALSE(audioIdEquals(a, b));
    b = a;
    b[0] ^= 0x80;
    EXPECT_FALSE(audioIdEquals(a, b));

    EXPECT_FALSE(isNullAudioId(a));
    AudioId none{};
    EXPECT_TRUE(isNullAudioId(none));
    none[200] = 1;
    EXPECT_FALSE(isNullAudioId(none));

    const std::string text = narrow(audioIdToText(a));
    // 344 characters are four for each of the 86 started groups of three among the 256 bytes.
    EXPECT_EQ(text.size(), 344u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(0, 60), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss");
    EXPECT_EQ(text.substr(text.size() - 20), "8/T19vf4+fr7/P3+/w==");
}

}  // namespace
}  // namespace HV::DB
