/*
 * Keeps one table of contents per CD drive in process-wide storage guarded by g_lock, fills it
 * from a drive read or from a caller, and answers track count, length and CD-Text lookups by path.
 * A lookup finds a drive only after setDriveLetter gave it a letter: tocFor matches the path's
 * first character against the letters. Every lookup holds the lock while it reads, since setToc
 * may free the table a found pointer points into.
 */
#include "Base/Database/CdTrackTable.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "krn/TextConversion.h"
#include "platform/CdRom.h"

namespace HV::DB {

namespace {

// The gap between the audio session and a closing data session of a CD:
// lead-out, lead-in and pregap of the second session, in frames.
constexpr std::uint32_t kSessionGapFrames = 11400;

// 75 frames of 588 samples each make 44100 samples, one second of audio at kSampleRate.
constexpr std::int32_t kFramesPerSecond = 75;
constexpr std::int32_t kSamplesPerFrame = 588;
constexpr double kSampleRate = 44100.0;

struct Drive {
    char letter = 0;
    std::unique_ptr<CdTrackTable::Toc> toc;
};

std::mutex g_lock;
std::array<Drive, CdTrackTable::kDriveCount> g_drives;

bool validDrive(int drive) { return drive >= 0 && drive < CdTrackTable::kDriveCount; }

// The drive a path names; null without one. Call with g_lock held.
const CdTrackTable::Toc* tocFor(const HV::KRN::WString& path) {
    if (path.empty()) return nullptr;
    const char16_t first = path.front();
    const char16_t upper = first >= u'a' && first <= u'z' ? static_cast<char16_t>(first - u'a' + u'A') : first;
    for (const Drive& drive : g_drives) {
        if (drive.letter != 0 && upper == static_cast<unsigned char>(drive.letter)) return drive.toc.get();
    }
    return nullptr;
}

HV::KRN::WString textAt(const CdTrackTable::Toc* toc, std::int32_t kind, std::int32_t entry) {
    if (toc == nullptr || !toc->cdText || kind < 0 || kind >= CdTrackTable::kTextKinds) return HV::KRN::WString();
    // Example: kind 1 and entry 5 (track index 4) read slot 1 * 99 + 5 = 104. The entry must stay
    // below 99, which trackText and discText ensure.
    return HV::KRN::fromUTF8((*toc->cdText)[static_cast<std::size_t>(kind * CdTrackTable::kMaxTracks + entry)].c_str());
}

}  // namespace

std::uint32_t CdTrackTable::packLength(std::uint32_t frames) {
    // Example: 20000 frames give minutes 20000 / 4500 = 4, seconds 266 % 60 = 26 and frames 20000
    // % 75 = 50, packed as 4 | 26 << 8 | 50 << 16.
    const std::uint32_t minutes = std::min<std::uint32_t>(frames / (60 * kFramesPerSecond), 255);
    const std::uint32_t seconds = frames / kFramesPerSecond % 60;
    const std::uint32_t rest = frames % kFramesPerSecond;
    return minutes | seconds << 8 | rest << 16;
}

CdTrackTable::Toc CdTrackTable::tocFromDisc(const HV::PAL::CdToc& disc) {
    Toc toc;
    const std::size_t count = std::min<std::size_t>(disc.tracks.size(), kMaxTracks);
    toc.trackCount = static_cast<std::int32_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const HV::PAL::CdTocTrack& track = disc.tracks[i];
        // last compares with the disc's own count, not the clamped one, so on a disc of more than
        // 99 tracks, track 98 still ends at track 99's start.
        const bool last = i + 1 == disc.tracks.size();
        std::uint32_t end = last ? disc.leadOutFrame : disc.tracks[i + 1].startFrame;
        // Example: an audio track at 150000 followed by the disc's last track, a data track at
        // 200000, gets end 188600. The subtraction is skipped if it would not leave end after the
        // start.
        if (!last && !track.data && disc.tracks[i + 1].data && i + 2 == disc.tracks.size() &&
            end > kSessionGapFrames && end - kSessionGapFrames > track.startFrame) {
            end -= kSessionGapFrames;
        }
        toc.starts[i] = track.startFrame;
        // A start at or after the end gives length 0 instead of a wrapped unsigned difference.
        toc.lengths[i] = packLength(end > track.startFrame ? end - track.startFrame : 0);
    }
    return toc;
}

void CdTrackTable::setDriveLetter(int drive, char letter) {
    if (!validDrive(drive)) return;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    std::lock_guard<std::mutex> hold(g_lock);
    g_drives[static_cast<std::size_t>(drive)].letter = letter;
}

bool CdTrackTable::readDisc(int drive, const HV::KRN::WString& device) {
    if (!validDrive(drive)) return false;
    HV::PAL::CdToc disc;
    std::unique_ptr<Toc> toc;
    // Any result other than Read leaves toc null, so a failed read clears the drive's previous
    // table.
    if (HV::PAL::readCdToc(device, disc) == HV::PAL::CdTocResult::Read)
        toc = std::make_unique<Toc>(tocFromDisc(disc));
    const bool read = toc != nullptr;
    setToc(drive, std::move(toc));
    return read;
}

void CdTrackTable::setToc(int drive, std::unique_ptr<Toc> toc) {
    if (!validDrive(drive)) return;
    // Clamping here keeps every later index check against trackCount inside the 99-entry arrays.
    if (toc) toc->trackCount = std::clamp(toc->trackCount, 0, kMaxTracks);
    std::lock_guard<std::mutex> hold(g_lock);
    g_drives[static_cast<std::size_t>(drive)].toc = std::move(toc);
}

void CdTrackTable::reset() {
    std::lock_guard<std::mutex> hold(g_lock);
    for (Drive& drive : g_drives) drive = Drive();
}

std::int32_t CdTrackTable::trackCount(const HV::KRN::WString& path) {
    std::lock_guard<std::mutex> hold(g_lock);
    const Toc* toc = tocFor(path);
    return toc == nullptr ? 0 : toc->trackCount;
}

bool CdTrackTable::trackSeconds(const HV::KRN::WString& path, std::int32_t index, std::int32_t& seconds) {
    std::lock_guard<std::mutex> hold(g_lock);
    const Toc* toc = tocFor(path);
    if (toc == nullptr || index < 0 || index >= toc->trackCount) return false;
    const std::uint32_t length = toc->lengths[static_cast<std::size_t>(index)];
    const std::int64_t frames =
        (static_cast<std::int64_t>(length & 0xFF) * 60 + (length >> 8 & 0xFF)) * kFramesPerSecond + (length >> 16 & 0xFF);
    seconds = static_cast<std::int32_t>(static_cast<double>(frames * kSamplesPerFrame) / kSampleRate + 0.5);
    return true;
}

HV::KRN::WString CdTrackTable::trackText(const HV::KRN::WString& path, std::int32_t index, std::int32_t kind) {
    std::lock_guard<std::mutex> hold(g_lock);
    const Toc* toc = tocFor(path);
    // Entry k * 99 + 98 is the last of a kind, so track 97 is the last with text.
    if (toc == nullptr || index < 0 || index >= kMaxTracks - 1 || index >= toc->trackCount) return HV::KRN::WString();
    // Entry 0 is the disc's text, so track index i reads entry i + 1.
    return textAt(toc, kind, index + 1);
}

HV::KRN::WString CdTrackTable::discText(const HV::KRN::WString& path, std::int32_t kind) {
    std::lock_guard<std::mutex> hold(g_lock);
    return textAt(tocFor(path), kind, 0);
}

}  // namespace HV::DB
