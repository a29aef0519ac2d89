#include "solm/Base91.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "krn/Storage.h"
#include "krn/Stream.h"

namespace HV::DB {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- a reference written from the published description, as a bit string --
// The input is one string of bits, least significant bit of each byte first.
// Groups are cut from its front while more than 13 bits remain: 13 bits when
// their value is above 88, else 14; each group v gives the characters
// v mod 91 and v div 91. A rest of r bits (value v) gives v mod 91, and also
// v div 91 when r > 7 or v > 90. Decoding reverses it: each pair a, b gives
// v = a + 91 b and 13 or 14 bits by the same rule; a lone last character
// adds one byte made of the leftover bits followed by its value.

const std::string kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";

std::string referenceEncode(const Bytes& in) {
    std::vector<int> bits;
    for (std::uint8_t b : in) {
        for (int i = 0; i < 8; ++i) bits.push_back((b >> i) & 1);
    }
    const auto value = [&](std::size_t from, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) v |= bits[from + static_cast<std::size_t>(i)] << i;
        return v;
    };
    std::string out;
    std::size_t at = 0;
    while (bits.size() - at > 13) {
        int n = 13;
        int v = value(at, 13);
        if (v <= 88) {
            n = 14;
            v = value(at, 14);
        }
        at += static_cast<std::size_t>(n);
        out += kAlphabet[static_cast<std::size_t>(v % 91)];
        out += kAlphabet[static_cast<std::size_t>(v / 91)];
    }
    const int rest = static_cast<int>(bits.size() - at);
    if (rest > 0) {
        const int v = value(at, rest);
        out += kAlphabet[static_cast<std::size_t>(v % 91)];
        if (rest > 7 || v > 90) out += kAlphabet[static_cast<std::size_t>(v / 91)];
    }
    return out;
}

Bytes referenceDecode(const std::string& text) {
    std::vector<int> digits;
    for (char c : text) {
        const std::size_t d = kAlphabet.find(c);
        if (d != std::string::npos) digits.push_back(static_cast<int>(d));
    }
    std::vector<int> bits;
    const auto push = [&](int v, int n) {
        for (int i = 0; i < n; ++i) bits.push_back((v >> i) & 1);
    };
    std::size_t i = 0;
    for (; i + 1 < digits.size(); i += 2) {
        const int v = digits[i] + 91 * digits[i + 1];
        push(v, (v & 8191) > 88 ? 13 : 14);
    }
    Bytes out;
    std::size_t at = 0;
    for (; bits.size() - at >= 8; at += 8) {
        int b = 0;
        for (int k = 0; k < 8; ++k) b |= bits[at + static_cast<std::size_t>(k)] << k;
        out.push_back(static_cast<std::uint8_t>(b));
    }
    if (i < digits.size()) {
        std::vector<int> last(bits.begin() + static_cast<std::ptrdiff_t>(at), bits.end());
        for (int k = 0; k < 8; ++k) last.push_back((digits[i] >> k) & 1);
        int b = 0;
        for (int k = 0; k < 8; ++k) b |= last[static_cast<std::size_t>(k)] << k;
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

// --- the coders over streams ---------------------------------------------

struct Encoded {
    std::string text;
    std::int32_t count = 0;
    std::uint8_t after = 0xEE;  // the byte behind the text
};

// The bytes are written into a growable block, as a container is.
Encoded encode(const Bytes& in) {
    KRN::MemoryStream input;
    KRN::MemoryStream output;
    EXPECT_TRUE(input.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
    EXPECT_TRUE(output.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
    if (!in.empty()) input.write(in.data(), static_cast<std::uint32_t>(in.size()));
    Base91State state;
    Encoded e;
    e.count = encodeBase91(input, output, state);
    EXPECT_EQ(state.queue, 0u);
    EXPECT_EQ(state.bits, 0u);
    EXPECT_EQ(state.value, -1);
    EXPECT_EQ(input.tell(), 0);
    EXPECT_EQ(output.tell(), 0);
    const std::uint8_t* data = output.memoryStorage().data();
    e.text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(e.count));
    e.after = data[e.count];
    return e;
}

// The text as a field value: a buffer of exactly its bytes.
Bytes decode(const std::string& text, std::int32_t* count = nullptr) {
    std::string copy = text;
    KRN::MemoryStream input;
    KRN::MemoryStream output;
    EXPECT_TRUE(input.memoryStorage().openBuffer(KRN::kStorageModeRead, copy.data(), static_cast<std::uint32_t>(copy.size())));
    EXPECT_TRUE(output.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
    Base91State state;
    const std::int32_t n = decodeBase91(input, output, state);
    if (count != nullptr) *count = n;
    EXPECT_EQ(state.value, -1);
    EXPECT_EQ(input.tell(), 0);
    EXPECT_EQ(output.tell(), 0);
    const std::uint8_t* data = output.memoryStorage().data();
    return Bytes(data, data + n);
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Base91, KnownEncodings) {
    const struct {
        Bytes in;
        std::string text;
    } cases[] = {
        {bytesOf("test"), "fPNKd"},
        {bytesOf("Hello, world!\n"), ">OwJh>}A\"=r@@Y?FF"},
        {Bytes(4, 0), "AAAAA"},
        {{}, ""},
        {{0xFF}, "/C"},
        {Bytes(16, 0xFF), referenceEncode(Bytes(16, 0xFF))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(referenceEncode(c.in), c.text) << "reference";
        const Encoded e = encode(c.in);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.count, static_cast<std::int32_t>(c.text.size()));
        EXPECT_EQ(e.after, 0) << "one zero byte, not counted, ends the text";
        EXPECT_EQ(decode(c.text), c.in);
    }
}

// Every length up to 300 with a trailing zero fill, as containers travel,
// against the reference, and back.
TEST(Base91, MatchesTheReferenceAndRoundTrips) {
    std::mt19937 random(91);
    for (std::size_t length = 0; length <= 300; ++length) {
        Bytes in(length);
        for (auto& b : in) b = static_cast<std::uint8_t>(random());
        in.resize(length + length % 17, 0);
        const Encoded e = encode(in);
        ASSERT_EQ(e.text, referenceEncode(in)) << length;
        ASSERT_EQ(referenceDecode(e.text), in) << length;
        ASSERT_EQ(decode(e.text), in) << length;
    }
    // Text that no encoder made still decodes as the reference does.
    for (int round = 0; round < 200; ++round) {
        std::string text(random() % 64, 'A');
        for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
        ASSERT_EQ(decode(text), referenceDecode(text)) << text;
    }
}

TEST(Base91, DecoderSkipsCharactersOutsideTheAlphabet) {
    const Bytes in = bytesOf("Hello, world!\n");
    const std::string text = encode(in).text;
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        spaced += text[i];
        spaced += (i % 3 == 0) ? "\r\n" : (i % 3 == 1 ? " " : "\t'-\\");
    }
    spaced.push_back('\0');
    EXPECT_EQ(decode(spaced), in);
    std::int32_t count = -1;
    EXPECT_TRUE(decode(" \n\t", &count).empty());
    EXPECT_EQ(count, 0);
}

// Only the bytes written count, never the rest of the growable block.
TEST(Base91, EncoderTakesTheBytesUpToThePosition) {
    KRN::MemoryStream input;
    ASSERT_TRUE(input.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
    const Bytes in = bytesOf("container");
    input.write(in.data(), static_cast<std::uint32_t>(in.size()));
    ASSERT_EQ(input.memoryStorage().size(), 1024u);
    KRN::MemoryStream output;
    ASSERT_TRUE(output.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
    Base91State state;
    const std::int32_t count = encodeBase91(input, output, state);
    const std::string text(reinterpret_cast<const char*>(output.memoryStorage().data()), static_cast<std::size_t>(count));
    EXPECT_EQ(text, referenceEncode(in));
}

// Output that cannot take every byte is reported by the result: the rewind
// at the end leaves no error in its storage to see.
TEST(Base91, OutputThatCannotGrowIsReported) {
    std::string bytes(100, 'x');
    for (const std::uint32_t room : {0u, 10u, 122u}) {
        SCOPED_TRACE(room);
        KRN::MemoryStream input;
        ASSERT_TRUE(input.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
        input.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        std::vector<std::uint8_t> block(room + 1);
        KRN::MemoryStream output;
        ASSERT_TRUE(output.memoryStorage().openBuffer(KRN::kStorageModeReadWrite, block.data(), room));
        Base91State state;
        EXPECT_EQ(encodeBase91(input, output, state), -1);
        EXPECT_NE(output.memoryStorage().state(), KRN::kStorageStateError);

        std::string text = "fPNKd" + std::string(200, 'A');
        KRN::MemoryStream encoded;
        ASSERT_TRUE(encoded.memoryStorage().openBuffer(KRN::kStorageModeRead, text.data(),
                                                       static_cast<std::uint32_t>(text.size())));
        KRN::MemoryStream decoded;
        ASSERT_TRUE(decoded.memoryStorage().openBuffer(KRN::kStorageModeReadWrite, block.data(), room));
        EXPECT_EQ(decodeBase91(encoded, decoded, state), -1);
    }
    // Room for every byte: the count.
    KRN::MemoryStream input;
    ASSERT_TRUE(input.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
    input.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    std::vector<std::uint8_t> block(200);
    KRN::MemoryStream output;
    ASSERT_TRUE(output.memoryStorage().openBuffer(KRN::kStorageModeReadWrite, block.data(), 200));
    Base91State state;
    EXPECT_GT(encodeBase91(input, output, state), 100);
}

// The decoder stops when its input leaves the good state, also when it never
// was good, and on a read that gives nothing.
TEST(Base91, DecoderStopsOnEveryEndOfInput) {
    std::string text = "fPNKd";
    KRN::MemoryStream output;
    ASSERT_TRUE(output.memoryStorage().openNew(KRN::kStorageModeReadWrite, 1024, 1024));
    Base91State state;

    KRN::MemoryStream failed;
    failed.memoryStorage().openBuffer(KRN::kStorageModeRead, text.data(), static_cast<std::uint32_t>(text.size()));
    failed.memoryStorage().seek(100, KRN::kSeekFromStart);  // out of range: error state
    ASSERT_EQ(failed.memoryStorage().state(), KRN::kStorageStateError);
    EXPECT_EQ(decodeBase91(failed, output, state), 0);

    KRN::MemoryStream closed;
    EXPECT_EQ(decodeBase91(closed, output, state), 0);

    KRN::MemoryStream empty;
    empty.memoryStorage().openBuffer(KRN::kStorageModeRead, nullptr, 0);
    EXPECT_EQ(decodeBase91(empty, output, state), 0);

    KRN::Stream none;
    EXPECT_EQ(decodeBase91(none, output, state), 0);
    EXPECT_EQ(encodeBase91(none, output, state), 0);
}

}  // namespace
}  // namespace HV::DB
