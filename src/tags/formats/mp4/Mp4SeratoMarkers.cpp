/*
 * Checks, field by field, the fixed header in front of Serato's marker object inside an MP4 marker
 * atom. It then reads the rest of the payload and hands it to the shared Serato parser in the
 * 8-bit layout.
 */
#include "tags/formats/mp4/Mp4SeratoMarkers.h"

#include <cstring>
#include <vector>

#include "krn/Storage.h"
#include "krn/Stream.h"

namespace HV::DB {

namespace {

constexpr char kMimeType[] = "application/octet-stream";  // 24 bytes
constexpr char kDescription[] = "Serato Markers_";          // 15 bytes
constexpr std::uint32_t kHeaderSize = 24 + 2 + 15 + 1;      // 42

}  // namespace

bool readSeratoMarkersMp4(SeratoMarkerSet& set, HV::KRN::Stream& stream, std::uint32_t length) {
    // Both size checks come before any read, so a length the stream cannot back never reaches the
    // allocation below.
    if (length < kHeaderSize || !stream.storage()) return false;
    if (stream.storage()->remaining() < length) return false;

    char mime[24];
    char description[15];
    if (stream.read(mime, sizeof mime) != sizeof mime || std::memcmp(mime, kMimeType, sizeof mime) != 0)
        return false;
    std::uint8_t zero16[2];
    if (stream.read(zero16, 2) != 2 || zero16[0] != 0 || zero16[1] != 0) return false;
    if (stream.read(description, sizeof description) != sizeof description ||
        std::memcmp(description, kDescription, sizeof description) != 0)
        return false;
    std::uint8_t zero8 = 1;
    if (stream.read(&zero8, 1) != 1 || zero8 != 0) return false;

    // What follows the 42-byte header is the object: a length of 100 leaves 58 bytes, and exactly
    // 42 leaves none, so the read is skipped and an empty object is parsed.
    std::vector<std::uint8_t> object(length - kHeaderSize);
    if (!object.empty() && stream.read(object.data(), static_cast<std::uint32_t>(object.size())) != object.size())
        return false;
    return parseSeratoMarkers(set, object.data(), object.size(), kSeratoMp4Layout);
}

}  // namespace HV::DB
