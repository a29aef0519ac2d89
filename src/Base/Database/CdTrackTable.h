// The tables of contents of the audio CDs in up to two drives: track count,
// each track's length and, when the disc has it, its CD-Text. A track entry
// that stands for a CD track takes its fields from here instead of from
// file tags.
//
// A drive is chosen by the first character of a path: its upper-case form
// must equal the drive's letter. Linux paths have no drive letter, so a path
// of this program never matches a drive unless a letter is given to one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "krn/WString.h"

namespace HV::PAL {
struct CdToc;
}

namespace HV::DB {

class CdTrackTable {
public:
    static constexpr int kDriveCount = 2;
    static constexpr std::int32_t kMaxTracks = 99;
    static constexpr std::int32_t kTextKinds = 16;
    // Text kinds the track fields use.
    static constexpr std::int32_t kTextTitle = 0;
    static constexpr std::int32_t kTextPerformer = 1;
    static constexpr std::int32_t kTextRemixer = 3;

    struct Toc {
        std::int32_t trackCount = 0;                // at most kMaxTracks
        std::array<std::uint32_t, kMaxTracks> starts{};   // logical block address
        // Minutes in the lowest byte, seconds in the second, frames
        // (1/75 s) in the third.
        std::array<std::uint32_t, kMaxTracks> lengths{};
        // Per kind k: entry k * 99 is the disc's text, k * 99 + i + 1 the
        // text of track i (UTF-8). Null without CD-Text.
        std::unique_ptr<std::array<std::string, kTextKinds * kMaxTracks>> cdText;
    };

    // The table a drive reports, in the form above: tracks beyond 99 are
    // left out; a track's length runs to the next track's start (to the
    // lead-out for the last). An audio track followed by a closing data
    // track (a CD with a data session) ends at the gap between the sessions.
    static Toc tocFromDisc(const HV::PAL::CdToc& disc);

    // The drive's letter (0: none; a letter is kept upper-case).
    static void setDriveLetter(int drive, char letter);
    // Reads the disc in the drive at device into the drive's table. False,
    // and no table, when there is no CD: no drive there, or no disc in it.
    static bool readDisc(int drive, const HV::KRN::WString& device);
    // Gives the drive a table (null clears it).
    static void setToc(int drive, std::unique_ptr<Toc> toc);
    // Both drives without letter or table.
    static void reset();

    // Lookups by path; every one answers 0, false or the empty text without
    // a drive or a table.
    static std::int32_t trackCount(const HV::KRN::WString& path);
    // The length of track index (0 to count - 1) in whole seconds, rounded.
    static bool trackSeconds(const HV::KRN::WString& path, std::int32_t index, std::int32_t& seconds);
    // The CD-Text of track index (0 to 97, below the count) in kind (0 to
    // 15); empty outside those ranges or without CD-Text.
    static HV::KRN::WString trackText(const HV::KRN::WString& path, std::int32_t index, std::int32_t kind);
    static HV::KRN::WString discText(const HV::KRN::WString& path, std::int32_t kind);

    // Packs a length given in frames (1/75 s) into the minute, second,
    // frame bytes; minutes above 255 are cut to 255.
    static std::uint32_t packLength(std::uint32_t frames);
};

}  // namespace HV::DB
