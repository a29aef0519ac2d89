// These tests never start Xerces: Base64 must work without it, since the
// collection model codes audio ids before (and without) the XML start-up.
#include <gtest/gtest.h>

#include <xercesc/util/PlatformUtils.hpp>

#include <cstdint>
#include <vector>

#include "xml/XmlConversions.h"

namespace {

using HV::KRN::WString;
using namespace HV::XML;

// Byte i is i*37+11 kept to its low 8 bits (i=0 gives 11, i=1 gives 48, i=7 gives 270-256=14);
// since 37 is odd, the first 256 bytes are all different.
std::vector<std::uint8_t> pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
}

TEST(Base64, WorksWithoutXercesStarted) {
    // A null memory manager shows Xerces has not been initialised in this process, so the
    // assertion also fails if any earlier test started it.
    ASSERT_EQ(xercesc::XMLPlatformUtils::fgMemoryManager, nullptr);
    std::uint8_t out[3] = {};
    EXPECT_EQ(encodeBase64("foo", 3), u"Zm9v");
    EXPECT_TRUE(decodeBase64(u"Zm9v", out, sizeof out));
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), (std::vector<std::uint8_t>{'f', 'o', 'o'}));
}

TEST(Base64, KnownVectors) {
    struct Case { const char* bytes; WString text; };
    const Case cases[] = {
        {"", u""}, {"f", u"Zg=="}, {"fo", u"Zm8="}, {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="}, {"fooba", u"Zm9vYmE="}, {"foobar", u"Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        // Measured as a C string, so the empty case gives length 0 and the encoder is asked for
        // nothing.
        const std::size_t n = std::char_traits<char>::length(c.bytes);
        EXPECT_EQ(encodeBase64(c.bytes, n), c.text) << c.bytes;
    }
    // 0xFB 0xFF 0xBF split into the 6-bit groups 62, 63, 62, 63, which are the last two characters
    // of the alphabet, '+' and '/'.
    const std::uint8_t high[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(encodeBase64(high, 3), u"+/+/");
}

TEST(Base64, RoundTripsOnOneLine) {
    struct Case { std::size_t bytes; std::size_t chars; };
    // The expected length is 4*ceil(bytes/3) with nothing added: 45 bytes give 15 groups and 60
    // characters, 46 give 16 groups and 64, 256 give 86 groups and 344, so any inserted line break
    // would change the size.
    const Case cases[] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {45, 60}, {46, 64}, {100, 136}, {256, 344}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = pattern(c.bytes);
        WString text;
        binaryToText(text, bytes.data(), bytes.size());
        EXPECT_EQ(text.size(), c.chars) << c.bytes;
        // Only alphabet characters and '=' may appear, which also rules out any line break or
        // space.
        EXPECT_EQ(text.find_first_not_of(
                      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  WString::npos)
            << c.bytes;
        if (c.bytes == 0) {
            // Xerces has no encoding of nothing; an empty text does not decode.
            std::uint8_t untouched = 0x5A;
            EXPECT_FALSE(textToBinary(text, &untouched, 1));
            EXPECT_EQ(untouched, 0x5A);
            continue;
        }
        // The output buffer is exactly the original size, so the decode needs no spare room.
        std::vector<std::uint8_t> back(c.bytes, 0);
        ASSERT_TRUE(textToBinary(text, back.data(), back.size())) << c.bytes;
        EXPECT_EQ(back, bytes) << c.bytes;
    }
}

TEST(Base64, DecodeRefusesWithoutTouchingTheBuffer) {
    const std::vector<std::uint8_t> eight = pattern(8);
    const WString text = encodeBase64(eight.data(), eight.size());
    // Pinning the encoded text keeps the refusal cases below tied to a known 12-character input
    // with one '='.
    ASSERT_EQ(text, u"CzBVep/E6Q4=");

    struct Case { const char* why; WString text; std::size_t capacity; };
    const Case cases[] = {
        {"8 bytes into 4", text, 4},
        {"8 bytes into 7", text, 7},
        {"missing padding", u"AAECAwQFBgc", 16},
        {"bad character", u"Zm9v*mFy", 16},
        {"truncated quartet", u"Zm9vY", 16},
        {"non-ASCII unit whose low byte is 'Z'", u"\x015Am9v", 16},
        {"NUL inside", WString(u"Zm9v\0Zm9v", 9), 16},
        {"empty", u"", 16},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh 16-byte buffer of 0xEE; even when the capacity passed is smaller,
        // all 16 bytes are compared, so a refused decode must write nothing anywhere.
        std::vector<std::uint8_t> buffer(16, 0xEE);
        EXPECT_FALSE(decodeBase64(c.text, buffer.data(), c.capacity)) << c.why;
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(16, 0xEE)) << c.why;
    }

    // Capacity exactly the decoded size is enough; the retry with padding
    // added that readers of older files use succeeds.
    std::vector<std::uint8_t> exact(8, 0);
    EXPECT_TRUE(decodeBase64(text, exact.data(), 8));
    EXPECT_EQ(exact, eight);
    std::uint8_t padded[8] = {};
    // The 11 characters refused above as missing padding become 12 whole characters with one '='
    // added; only the last decoded byte is checked.
    EXPECT_TRUE(decodeBase64(WString(u"AAECAwQFBgc") + u"=", padded, sizeof padded));
    EXPECT_EQ(padded[7], 7);

    // Line-broken text (as other encoders write it) is accepted.
    std::uint8_t six[6] = {};
    // The two newlines are skipped, and the 8 remaining alphabet characters fill the 6 bytes.
    EXPECT_TRUE(decodeBase64(u"Zm9v\nYmFy\n", six, sizeof six));
    EXPECT_EQ(std::string(six, six + 6), "foobar");
}

}  // namespace
