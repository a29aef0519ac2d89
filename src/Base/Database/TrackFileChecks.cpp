// A track's file: whether it exists (and where it went when it moved), its
// times and size as the track last saw them, reading and writing its tags
// under the process-wide tag lock, and the tag jobs queued with the host.
#include <atomic>
#include <cstdint>
#include <limits>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Base/Database/CdTrackTable.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/EntryJobQueue.h"
#include "Base/Database/TrackTagAccess.h"
#include "krn/FileSystem.h"
#include "krn/Logger.h"
#include "krn/NumberText.h"
#include "krn/Sync.h"
#include "krn/VolumeInfo.h"

namespace HV::DB {

using HV::KRN::FileName;
using HV::KRN::WString;

namespace {

std::atomic<ETagWriteMode> g_tagWriteMode{kTagWriteFields};
std::atomic<TrackTagAccess*> g_tagAccess{nullptr};

constexpr std::int32_t kTagWriteJobPriority = 255;

// A file found anywhere but at the track's own path is taken only by an
// absolute path. A relative one would be looked for in the process's working
// folder, where a file of the same name is an unrelated file whose tags the
// import would then rewrite.
bool isAbsolute(const FileName& candidate) {
    const WString& path = candidate.path();
    return !path.empty() && path.front() == u'\\';
}

bool existsAt(const FileName& candidate) { return isAbsolute(candidate) && HV::KRN::fileExists(candidate); }

WString withoutTrailingSeparator(WString text) {
    if (!text.empty() && text.back() == u'\\') text.pop_back();
    return text;
}

// Volume kinds a moved file is looked for on: every kind but floppies and
// unknown ones.
bool isSearchedVolumeKind(std::uint32_t kind) {
    return kind == HV::KRN::kVolumeKindFixed || kind == HV::KRN::kVolumeKindCdRom ||
           kind == HV::KRN::kVolumeKindRemovable || kind == HV::KRN::kVolumeKindRemote ||
           kind == HV::KRN::kVolumeKindRamDisk;
}

// The packed date and the seconds of the day of a file time (UTC).
void stampOf(const boost::posix_time::ptime& time, std::int32_t& date, std::int32_t& seconds) {
    const boost::gregorian::date day = time.date();
    date = packDate(day.year(), day.month(), day.day());
    const boost::posix_time::time_duration clock = time.time_of_day();
    seconds = static_cast<std::int32_t>(clock.hours() * 3600 + clock.minutes() * 60 + clock.seconds());
}

std::int32_t clampedKiB(std::uint32_t kib) {
    constexpr std::uint32_t kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(kib > kMax ? kMax : kib);
}

// After a successful read or write: the request is done, the file's new
// times (and after a write its new size) are the track's, and the tags hold
// what the track holds.
void settleTagWork(ContentEntryTrack& track, std::uint32_t requestFlag) {
    track.setFlags(track.getFlags() & ~requestFlag);
    track.storeFileTimes();
    if (requestFlag == kFlagTagWriteRequested) track.storeFileSize();
    track.setTagsInSync(true);
}

void logWarning(const char16_t* what, const FileName& file) {
    HV::KRN::Logger::log(HV::KRN::kLogWarning, WString(what) + file.path() + u".");
}

}  // namespace

ETagWriteMode ContentEntryTrack::tagWriteMode() { return g_tagWriteMode.load(std::memory_order_relaxed); }

void ContentEntryTrack::setTagWriteMode(ETagWriteMode mode) { g_tagWriteMode.store(mode, std::memory_order_relaxed); }

void ContentEntryTrack::setTagAccess(TrackTagAccess* access) { g_tagAccess.store(access, std::memory_order_release); }

TrackTagAccess* ContentEntryTrack::tagAccess() { return g_tagAccess.load(std::memory_order_acquire); }

std::vector<WString>& ContentEntryTrack::relocationFolders() {
    static std::vector<WString> folders;
    return folders;
}

EntryJobQueue* ContentEntryTrack::jobQueue() const {
    EntryHost* const host = hostOf(getHost());
    return host == nullptr ? nullptr : &host->entryJobQueue();
}

ETagResult ContentEntryTrack::readTags() {
    if (!isFileFound() && !checkFileExists(false)) return kTagResultFailed;

    HV::KRN::CriticalSectionLock lock(tagLock());
    if (fieldFileSize_ < 0) {
        storeFileSize();
        // The container reader bounds every chunk by the file's size.
        if (fieldFileSize_ < 0) return kTagResultFailed;
    }

    ETagResult result;
    if (audioCd_) {
        if (!readAudioCdFields()) return kTagResultFailed;
        result = kTagResultOk;
    } else {
        TrackTagAccess* const access = tagAccess();
        result = access != nullptr ? access->readTags(ContentEntryTrackRef(this)) : kTagResultUnsupported;
        if (result == kTagResultOk) {
            checkStripesFile(true);
            checkTransientsFile(true);
        }
        if (fieldTitle_.empty()) setTitleFromName(getFileName());
    }

    if (result == kTagResultOk) {
        settleTagWork(*this, kFlagTagReadRequested);
    } else if (result == kTagResultFailed) {
        logWarning(u"ID3-Tags could not be read for ", getFileName());
    }
    return result;
}

ETagResult ContentEntryTrack::writeTags(ETagWriteSettle settle) {
    if (audioCd_) return kTagResultAudioCd;

    HV::KRN::CriticalSectionLock lock(tagLock());
    if (!isFileUnchanged()) return kTagResultFileChanged;

    TrackTagAccess* const access = tagAccess();
    const ETagResult result =
        access != nullptr ? access->writeTags(ContentEntryTrackRef(this), tagWriteMode()) : kTagResultUnsupported;
    if (result == kTagResultOk) {
        if (settle == ETagWriteSettle::Now) settleTagWork(*this, kFlagTagWriteRequested);
    } else if (result == kTagResultFailed) {
        logWarning(u"ID3-Tags could not be written for ", getFileName());
    } else if (result == kTagResultUnsupported) {
        logWarning(u"ID3-Tags are not supported for ", getFileName());
    }
    return result;
}

void ContentEntryTrack::settleTagWrite(bool written) {
    if (written) {
        settleTagWork(*this, kFlagTagWriteRequested);
    } else {
        logWarning(u"ID3-Tags could not be written for ", getFileName());
    }
}

bool ContentEntryTrack::readAudioCdFields() {
    const FileName& file = getFileName();
    const WString name = file.getName(false);
    // "Track05": the number follows the first five characters.
    if (name.size() < 7) return false;
    // As a text stream reads it: blanks skipped, a sign, digits; 0 when
    // there is none or it does not fit.
    const HV::KRN::DecimalText read =
        HV::KRN::readDecimal(name.substr(5), HV::KRN::EDecimalSign::kOptional, HV::KRN::ELeadingSpace::kSkipped);
    const std::int32_t number =
        read.fits(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())
            ? static_cast<std::int32_t>(read.value)
            : 0;
    const std::int32_t index = number == std::numeric_limits<std::int32_t>::min() ? -1 : number - 1;

    const WString& drive = file.volume();
    const std::int32_t count = CdTrackTable::trackCount(drive);
    const WString album = CdTrackTable::discText(drive, CdTrackTable::kTextTitle);
    const WString discArtist = CdTrackTable::discText(drive, CdTrackTable::kTextPerformer);
    std::int32_t seconds = 0;
    CdTrackTable::trackSeconds(drive, index, seconds);

    setTrackNumber(index + 1);
    setOfTracks(count);
    setPlaytime(seconds);
    setAlbum(album);
    const WString title = CdTrackTable::trackText(drive, index, CdTrackTable::kTextTitle);
    if (!title.empty()) setTitle(title);
    const WString artist = CdTrackTable::trackText(drive, index, CdTrackTable::kTextPerformer);
    setArtist(artist.empty() ? discArtist : artist);
    const WString remixer = CdTrackTable::trackText(drive, index, CdTrackTable::kTextRemixer);
    if (!remixer.empty()) setRemixer(remixer);
    return true;
}

bool ContentEntryTrack::isFileUnchanged() const {
    HV::KRN::FileInfo info;
    if (!HV::KRN::getFileInfo(getFileName(), info)) return false;
    std::int32_t date = 0, seconds = 0;
    stampOf(info.modified, date, seconds);

    // An older file counts as unchanged only while the cover art it gave is
    // still in the store.
    bool coverOk = fieldCoverArtId_.empty();
    if (!coverOk) {
        TrackTagAccess* const access = tagAccess();
        coverOk = access != nullptr && access->hasCoverArt(fieldCoverArtId_);
    }
    if (coverOk && date < fieldModifiedDate_) return true;
    return date == fieldModifiedDate_ && seconds <= fieldModifiedTime_;
}

void ContentEntryTrack::storeFileTimes() {
    HV::KRN::FileInfo info;
    if (!HV::KRN::getFileInfo(getFileName(), info)) return;
    std::int32_t date = 0, seconds = 0;
    stampOf(info.modified, date, seconds);
    setModifiedDate(date);
    setModifiedTime(seconds);
}

void ContentEntryTrack::storeFileSize() {
    if (!isFileChecked()) checkFileExists(false);
    HV::KRN::FileInfo info;
    if (isFileFound() && HV::KRN::getFileInfo(getFileName(), info)) setFileSize(clampedKiB(info.sizeKiB));
}

bool ContentEntryTrack::checkFileExists(bool async) {
    if (getLocationIndex() == 0) return false;
    const FileName& alternativeName = getAlternativeFileName();
    const FileName* const alternative = alternativeName.isEmpty() ? nullptr : &alternativeName;
    if (async) {
        if (EntryJobQueue* const queue = jobQueue()) queue->addJob(*this, kJobFileCheck, -1, true);
        return true;
    }
    if (audioCd_) {
        setStatusBits(kStatusFileChecked);
        return false;
    }
    bool found = HV::KRN::fileExists(getFileName());
    if (!found) found = relocateFile(alternative);
    setFileFound(found);
    setStatusBits(kStatusFileChecked);
    return found;
}

bool ContentEntryTrack::relocateFile(const FileName* alternative) {
    if (audioCd_) return false;
    // A copy: the registry's path stays as it is while the track moves.
    const FileName current = getFileName();
    const WString nameWithExtension = current.getName(true);
    FileName moved = current;
    const bool wasThere = HV::KRN::fileExists(current);
    bool found = wasThere;

    // In the alternative folder, below the track's folders with the leading
    // ones dropped one by one: \Music\Sub\, then \Sub\, then \.
    if (!found && alternative != nullptr && !alternative->getDirectory(true).empty()) {
        const WString folder = withoutTrailingSeparator(alternative->getDirectory(true));
        WString below = getRelocationBase();
        if (below.empty() || below == u"\\") below = current.directory();
        for (;;) {
            const FileName candidate(folder + below + nameWithExtension);
            if (existsAt(candidate)) {
                moved = candidate;
                found = true;
                break;
            }
            const std::size_t next = below.find(u'\\', 1);
            if (next == WString::npos) break;
            below.erase(0, next);
        }
    }

    // On another volume. Linux has no drive letters, and a drive path is no
    // absolute path here, so this finds nothing unless volumes are given.
    if (!found) {
        const std::size_t volumes = HV::KRN::VolumeInfo::getNumVolumes();
        for (std::size_t i = 0; i < volumes; ++i) {
            HV::KRN::VolumeRecord volume;
            if (!HV::KRN::VolumeInfo::getByIndex(i, volume) || !isSearchedVolumeKind(volume.kind)) continue;
            moved.setVolume(volume.name);
            if (existsAt(moved)) {
                fieldLocation_.reset();
                found = true;
                break;
            }
        }
    }

    // In the relocation folders, below the relocation base.
    if (!found && !getRelocationBase().empty()) {
        for (const WString& folder : relocationFolders()) {
            const FileName candidate(withoutTrailingSeparator(folder) + getRelocationBase() + nameWithExtension);
            if (existsAt(candidate)) {
                moved = candidate;
                found = true;
                break;
            }
        }
    }
    // The bare name is never tried: it would be found in the working folder.

    if (found) {
        checkStripesFile(true);
        checkTransientsFile(true);
    }
    setStatusBits(kStatusFileChecked);
    if (!found) {
        clearStatusBits(kStatusFileFound);
        return false;
    }
    setStatusBits(kStatusFileFound);
    if (!wasThere) {
        setLocation(WString(), moved);
        setFileSize(-1);
        storeFileSize();
        runTagReadJob(false, false, -1);
    }
    return true;
}

bool ContentEntryTrack::runTagReadJob(bool async, bool urgent, std::int32_t priority) {
    if (async) {
        if (EntryJobQueue* const queue = jobQueue())
            queue->addJob(*this, urgent ? kJobTagReadStepAlt : kJobTagReadStep, priority, true);
        return true;
    }
    if (!isFileChecked()) checkFileExists(false);
    if (isFileUnchanged()) {
        tagsInSync_ = true;
        return true;
    }
    if (EntryJobQueue* const queue = jobQueue()) queue->cancelTagRead(*this);
    setFlags(fieldFlags_ & ~kFlagTagReadRequested);
    readTags();
    return true;
}

void ContentEntryTrack::requestTagRead() {
    setFlags(fieldFlags_ | kFlagTagReadRequested);
    if (EntryJobQueue* const queue = jobQueue()) queue->addJob(*this, kJobTagRead, -1, true);
}

void ContentEntryTrack::requestTagWrite() {
    setFlags(fieldFlags_ | kFlagTagWriteRequested);
    if (EntryJobQueue* const queue = jobQueue()) queue->addJob(*this, kJobTagWrite, kTagWriteJobPriority, false);
}

}  // namespace HV::DB
