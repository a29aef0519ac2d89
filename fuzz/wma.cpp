// The WMA reader and writer over hostile bytes. Each input is
//   - read from memory as a WMA file (readWmaTags: the header walk, then the
//     header editor's parser over the header or its sound objects) into a
//     track, pictures to a memory-only cover-art store made per input;
//   - given whole to the header editor: opened, every name read, attributes
//     modified, added and removed, and saved; a saved file must open again;
//   - written to a file and written through the tag class from a filled
//     track (the header walk, the editor, the layout check, the read-back
//     and the safe replacement), then read again from the file.
// Beside the sanitizers' judgement (no fault, leak or hang) the target
// checks what a write promises: a refused write leaves the file byte for
// byte, and a file written reads again with the title written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "FuzzModel.h"
#include "FuzzTagFile.h"
#include "platform/asf/AsfHeaderEditor.h"
#include "tags/formats/wma/WMATag.h"
#include "tags/rewrite/RewritePlan.h"

using namespace HV::DB;
using HV::PAL::AsfAttribute;
using HV::PAL::AsfHeaderEditor;

namespace {

// Inputs above this are cut: a larger file only adds audio behind the
// header, or more of the same objects.
constexpr std::size_t kMaxInput = 256 * 1024;
constexpr char16_t kTitle[] = u"Fuzzed title";

// Every name the tag class reads or writes, and one of another program.
const char16_t* const kNames[] = {u"Title", u"Author", u"Description", u"Duration", u"Bitrate", u"WM/Picture",
                                  u"WM/AlbumTitle", u"WM/Genre", u"WM/Year", u"WM/BeatsPerMinute",
                                  u"WM/SharedUserRating", u"SolvaneID", u"SolvaneBinaryContainer", u"WM/Mood"};

void readFromMemory(const std::uint8_t* data, std::size_t size, CoverArtManager* store) {
    MemoryByteSource source(data, size);
    TagReadRequest request;
    request.coverArt = store;
    readWmaTags(source, fuzzmodel::newTrack(size), request);
}

void editWhole(const std::uint8_t* data, std::size_t size) {
    AsfHeaderEditor editor;
    if (!editor.open(std::vector<std::uint8_t>(data, data + size))) return;
    AsfAttribute value;
    for (const char16_t* name : kNames) {
        editor.get(name, value);
        editor.count(name);
    }
    editor.modify(u"WM/Genre", 0, AsfAttribute::text(u"Genre"));
    editor.remove(u"WM/Mood", 0);
    editor.add(u"Title", AsfAttribute::text(kTitle));
    editor.add(u"SolvaneBinaryContainer", AsfAttribute::binary(std::vector<std::uint8_t>(70000, 0x5A)));
    std::vector<std::uint8_t> saved;
    std::string why;
    if (!editor.save(saved, why)) return;
    AsfHeaderEditor again;
    if (!again.open(std::move(saved))) __builtin_trap();
}

void writeThroughFile(const std::uint8_t* data, std::size_t size, CoverArtManager* store) {
    static const std::string path = fuzzmodel::inputFile("input.wma");
    fuzzmodel::writeFile(path, data, size);
    WMATag tag;
    ContentEntryTrackRef track = fuzzmodel::trackAt(path, size);
    TagReadRequest read;
    read.coverArt = store;
    tag.read(track, read);
    track->setTitle(kTitle);
    track->setAlbum(u"Album");
    track->setBpm(128.0f);
    track->setRanking(99);
    TagWriteRequest write;
    write.coverArt = store;
    if (tag.write(track, write) != kTagResultOk) {
        if (fuzzmodel::readFile(path) != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
        return;
    }
    ContentEntryTrackRef back = fuzzmodel::trackAt(path, size);
    if (tag.read(back, read) != kTagResultOk || back->getTitle() != kTitle) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzmodel::setUpOnce();
    if (size > kMaxInput) size = kMaxInput;
    const fuzzmodel::InputCoverArtStore store;
    readFromMemory(data, size, store.get());
    editWhole(data, size);
    writeThroughFile(data, size, store.get());
    return 0;
}
