// What the fuzz targets that read and write a tag format through a file
// share: the file each input is written to, reading it back, and a track
// located at it as a file's read starts it (a cue in place, so Serato's
// markers merge into a list).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "FuzzModel.h"
#include "platform/Text.h"
#include "tags/AudioFileTag.h"

namespace fuzzmodel {

// The folders inputFile made, removed with what they hold when the process
// ends (a fault that stops it leaves them, beside the crash file).
inline std::vector<std::string>& inputFolders() {
    // Kept to the end of the process, for the handler that removes them.
    static auto* const folders = new std::vector<std::string>();
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        for (const std::string& folder : inputFolders()) std::filesystem::remove_all(folder, ignored);
    }) == 0;
    (void)removedAtExit;
    return *folders;
}

// The file the inputs are written to, named `name` in a folder of its own
// (in memory where the machine has /dev/shm, so a write's flushes cost
// little); call it once per name and process.
inline std::string inputFile(const char* name) {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-XXXXXX" : "/tmp/fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) __builtin_trap();
    inputFolders().push_back(pattern);
    return pattern + "/" + name;
}

inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) __builtin_trap();
}

inline std::string readFile(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
    return out;
}

// A new track whose file is path, of size bytes.
inline HV::DB::ContentEntryTrackRef trackAt(const std::string& path, std::size_t size) {
    HV::DB::ContentEntryTrackRef track = newTrack(size);
    if (!track) __builtin_trap();
    track->setLocation(HV::KRN::WString(), HV::KRN::FileName(HV::PAL::fromNative(path)));
    HV::DB::ContentEntryTrackCue cue;
    cue.setStart(1000.0);
    track->insertCue(cue, true);
    return track;
}

// Reads the file at path (the input, size bytes) with tag, writes the track
// back with a new title and cue, and reads the file again. The rules beside
// the sanitizers': a refused write leaves the file byte for byte the input,
// and a file the write put in place reads again.
template <class Tag>
void readWriteRead(Tag& tag, const std::string& path, const std::uint8_t* data, std::size_t size,
                   HV::DB::CoverArtManager* store) {
    using namespace HV::DB;
    writeFile(path, data, size);
    TagReadRequest read;
    read.analysis = EContainerAnalysis::kIncluded;
    read.cueMode = kCueModeMerge;
    read.coverArt = store;
    ContentEntryTrackRef track = trackAt(path, size);
    tag.read(track, read);

    track->setTitle(u"Fuzzed \u00e9");
    ContentEntryTrackCue cue;
    cue.setStart(2500.0);
    track->insertCue(cue, false);
    TagWriteRequest write;
    write.coverArt = store;
    const bool written = tag.write(track, write) == kTagResultOk;
    const std::string after = readFile(path);
    if (!written && after != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();

    ContentEntryTrackRef again = trackAt(path, after.size());
    if (tag.read(again, read) != kTagResultOk && written) __builtin_trap();
}

}  // namespace fuzzmodel
