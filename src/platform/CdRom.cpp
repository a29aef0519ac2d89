/*
 * Reads a CD's table of contents through a Drive, which sends each request either to a test
 * handler or by ioctl to the device opened from the program's path. readCdToc reads the header,
 * checks its track range, then reads one LBA entry per track and one for the lead-out. A failure
 * maps errno to NoDrive when the device does not know the request and to NoDisc otherwise; out is
 * written only on success.
 */
#include "platform/CdRom.h"

#include "platform/PlatformInternal.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace HV::PAL {

namespace {

std::mutex g_handlerLock;
CdRequestHandler g_handler;

CdRequestHandler currentHandler() {
    // The handler is copied under the lock, so a test that swaps it cannot change it during a read
    // in progress.
    std::lock_guard<std::mutex> hold(g_handlerLock);
    return g_handler;
}

// The device's requests, or the test's stand-in.
class Drive {
public:
    explicit Drive(CdRequestHandler handler) : handler_(std::move(handler)) {}
    ~Drive() {
        if (fd_ >= 0) ::close(fd_);
    }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    bool open(const std::u16string& device) {
        // With a handler nothing is opened and fd_ stays -1, so the destructor closes nothing.
        if (handler_) return true;
        std::string path;
        if (!detail::nativePath(device, path)) return false;
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }

    int request(unsigned long code, void* argument) {
        if (handler_) return handler_(code, argument);
        int result;
        do {
            // A request cut short by a signal is repeated; any other error is left in errno for
            // failed().
            result = ::ioctl(fd_, code, argument);
        } while (result < 0 && errno == EINTR);
        return result;
    }

private:
    CdRequestHandler handler_;
    int fd_ = -1;
};

// A request the device does not know: it is no CD drive.
bool notACdDevice(int error) { return error == ENOTTY || error == EINVAL || error == ENOSYS; }

// Reads errno, so it has to follow the failing request directly.
CdTocResult failed() { return notACdDevice(errno) ? CdTocResult::NoDrive : CdTocResult::NoDisc; }

bool readEntry(Drive& drive, std::uint8_t track, CdTocTrack& out) {
    cdrom_tocentry entry{};
    entry.cdte_track = track;
    entry.cdte_format = CDROM_LBA;
    if (drive.request(CDROMREADTOCENTRY, &entry) != 0) return false;
    // A drive that answers in another format, or with an address before the
    // disc's start, gives no usable table.
    if (entry.cdte_format != CDROM_LBA || entry.cdte_addr.lba < 0) {
        // EIO is not one of the not-a-CD errors, so failed() reports NoDisc for such a drive.
        errno = EIO;
        return false;
    }
    out.number = track;
    out.data = (entry.cdte_ctrl & CDROM_DATA_TRACK) != 0;
    out.startFrame = static_cast<std::uint32_t>(entry.cdte_addr.lba);
    return true;
}

}  // namespace

CdTocResult readCdToc(const std::u16string& device, CdToc& out) {
    Drive drive(currentHandler());
    if (!drive.open(device)) return CdTocResult::NoDrive;

    cdrom_tochdr header{};
    if (drive.request(CDROMREADTOCHDR, &header) != 0) return failed();
    // A first track of 0, a reversed range or a last track at or past the lead-out's number mean
    // no usable disc. Example: first 1 and last 3 read entries 1, 2 and 3, then the lead-out.
    if (header.cdth_trk0 == 0 || header.cdth_trk1 < header.cdth_trk0 || header.cdth_trk1 >= CDROM_LEADOUT)
        return CdTocResult::NoDisc;

    // Built in a local table and moved out at the end, so a failure part way through leaves out
    // untouched.
    CdToc toc;
    toc.firstTrack = header.cdth_trk0;
    toc.lastTrack = header.cdth_trk1;
    for (unsigned track = header.cdth_trk0; track <= header.cdth_trk1; ++track) {
        CdTocTrack entry;
        if (!readEntry(drive, static_cast<std::uint8_t>(track), entry)) return failed();
        toc.tracks.push_back(entry);
    }
    CdTocTrack leadOut;
    if (!readEntry(drive, CDROM_LEADOUT, leadOut)) return failed();
    toc.leadOutFrame = leadOut.startFrame;
    out = std::move(toc);
    return CdTocResult::Read;
}

void setCdRequestHandlerForTest(CdRequestHandler handler) {
    std::lock_guard<std::mutex> hold(g_handlerLock);
    g_handler = std::move(handler);
}

}  // namespace HV::PAL
