// The table of contents of an audio CD in a drive, read with the Linux
// CD-ROM requests for the header (first and last track) and for each track's
// entry (start address and whether it holds data).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace HV::PAL {

struct CdTocTrack {
    std::uint8_t number = 0;
    bool data = false;            // a data track, not audio
    std::uint32_t startFrame = 0; // logical block address, 75 per second
};

struct CdToc {
    std::uint8_t firstTrack = 0;
    std::uint8_t lastTrack = 0;
    std::vector<CdTocTrack> tracks;  // firstTrack to lastTrack, in order
    std::uint32_t leadOutFrame = 0;  // where the last track ends
};

enum class CdTocResult {
    Read,     // out holds the disc's table
    NoDrive,  // no CD drive at the device path (missing, or not a CD device)
    NoDisc    // a drive without a readable disc
};

// Reads the table of the disc in the drive at device ("/dev/sr0" in the
// program's path form). Opened read-only and without waiting, so a drive
// with its tray open answers at once.
CdTocResult readCdToc(const std::u16string& device, CdToc& out);

// Test hook: answers the drive's requests (CDROMREADTOCHDR with a
// cdrom_tochdr, CDROMREADTOCENTRY with a cdrom_tocentry) in place of a
// device, as ioctl would: 0, or -1 with errno set. An empty function
// restores the device.
using CdRequestHandler = std::function<int(unsigned long request, void* argument)>;
void setCdRequestHandlerForTest(CdRequestHandler handler);

}  // namespace HV::PAL
