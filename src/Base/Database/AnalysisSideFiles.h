// Analysis side files: stripe data and transients too large for the tags,
// one file per audio id and kind, under two roots in the program's working
// folder ("Stripes" and "Transients"). A file's place comes from the audio
// id's digest only: <root><NNN>\<28-character name>, no extension.
//
// Both formats are little-endian: the format byte 4, the u32 256, the 256 id
// bytes, then the stripe data (u32 N and N bytes) or the transients payload.
// Every count read from a file or a container is checked against the bytes
// that remain before anything is allocated; a short read is a failure.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Base/Database/AudioIdDigest.h"
#include "krn/FileName.h"
#include "krn/Stream.h"

namespace HV::KRN {
struct FileType;
}

namespace HV::DB {

using StripeData = std::vector<std::uint8_t>;

// The folders of the program's stores (the side files here, the cover-art
// thumbnails beside them). createStoreFolder: root becomes the directory name
// of leaf inside folder, which must be absolute (never the current
// directory), and the folder is made (one level) when missing. False with
// root cleared when no such name can be formed; false with root kept when
// the folder cannot be made now (a later write tries again).
bool createStoreFolder(HV::KRN::FileName& root, const HV::KRN::FileName& folder, const char16_t* leaf);
// Makes root and then subfolder (a directory path inside root) when missing.
bool ensureStoreSubfolder(const HV::KRN::FileName& root, const HV::KRN::WString& subfolder);

// Two arrays of 8-byte elements. The elements are opaque to the store and
// move as raw bytes in memory order.
struct TransientsData {
    std::array<std::vector<std::uint64_t>, 2> arrays;
};

// Process-wide; main thread only. The roots are set at start-up before any
// other call.
class AnalysisFileStore {
public:
    static constexpr std::uint8_t kFileFormat = 4;
    static constexpr std::uint8_t kPayloadFormat = 1;
    static constexpr std::uint32_t kPayloadBlocks = 2;

    // Sets the root "<folder's directory>Stripes\" (or "Transients\") and
    // creates it, one level. True when it exists afterwards. A folder without
    // an absolute directory is refused and leaves the root unset, so nothing
    // is ever written relative to the current directory.
    static bool createStripesFolder(const HV::KRN::FileName& folder);
    static bool createTransientsFolder(const HV::KRN::FileName& folder);
    static const HV::KRN::FileName& stripesRoot();
    static const HV::KRN::FileName& transientsRoot();
    // Forgets both roots (after the working folder has been deleted).
    static void clearFolders();

    // The file type the side-file names carry; a file is written only under a
    // registered type. The program's file-type table hands in its stripe-file
    // type when it registers and takes it back when it goes.
    static void setSideFileType(HV::KRN::FileType* type);
    static HV::KRN::FileType* sideFileType();

    // The side file of id. With create, the root and the numbered folder are
    // made when missing; false when that fails. False when the root is unset.
    static bool stripesFilePath(const AudioId& id, HV::KRN::FileName& out, bool create);
    static bool transientsFilePath(const AudioId& id, HV::KRN::FileName& out, bool create);

    // Replaces (or creates) the side file whole: true only when every byte
    // reached the new file and it took the old one's place. On any failure
    // the previous file stays as it was and no new side file is left behind
    // (a numbered folder made for it may stay). A read-only side file is
    // refused, and so is a path that, links followed, leads out of the root.
    static bool writeStripes(const StripeData& data, const AudioId& id);
    static bool hasStripes(const AudioId& id);
    // out is emptied first. False for an all-zero id, a file that cannot be
    // opened, a format byte other than 4, a length beyond the file's end or a
    // short read (out is then empty). The stored id is not compared with id;
    // it goes to storedId when one is given.
    static bool readStripes(StripeData& out, const AudioId& id, AudioId* storedId = nullptr);

    static bool writeTransients(const TransientsData& data, const AudioId& id);
    static bool hasTransients(const AudioId& id);
    // out is changed only when the whole payload was read (see transientsPayload).
    static bool readTransients(TransientsData& out, const AudioId& id);

    // The transients payload at the stream's position, little-endian.
    // Write: byte 1, u32 2, then per array its u32 count and count x 8 bytes;
    // true when every byte was written. Read: false unless the byte is 1; the
    // block count n is signed, at most 2 blocks are read (none for n <= 0)
    // and bytes after them are left. A count beyond what remains or a short
    // read gives false and leaves data unchanged; on success array 1 (n >= 1)
    // and array 2 (n >= 2) are replaced, the others kept.
    static bool transientsPayload(HV::KRN::Stream& stream, TransientsData& data, bool write);

    // A whole side file (header and body) at the stream's position, read as
    // readStripes and readTransients read the opened file, with the same
    // results; little-endian whatever the stream's order, which is restored.
    static bool readStripesStream(HV::KRN::Stream& stream, StripeData& out, AudioId* storedId = nullptr);
    static bool readTransientsStream(HV::KRN::Stream& stream, TransientsData& out);
};

}  // namespace HV::DB
