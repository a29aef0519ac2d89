// Serato library files over hostile bytes: every input is read as a
// "database V2" and as a crate, each over its own read-only copy. The result
// is one of the four codes and agrees with what was committed, the walk
// stays inside the input, and every track path lies below the volume root
// without a "." or ".." component or a NUL.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Utils/RefCount.h"
#include "importer/SeratoReader.h"
#include "krn/FileName.h"
#include "krn/Storage.h"
#include "krn/Stream.h"

using namespace HV;
using Importer::SeratoSource;

namespace {

const char16_t kVolumeRoot[] = u"\\media\\fuzz vol";

// A track path the readers may hand out: below the root, whole components.
void checkPath(const KRN::FileName& path) {
    const KRN::WString& text = path.path();
    const KRN::WString root = KRN::WString(kVolumeRoot) + u'\\';
    if (text.compare(0, root.size(), root) != 0 || text.size() == root.size()) __builtin_trap();
    if (text.find(u'\0') != KRN::WString::npos) __builtin_trap();
    std::size_t from = root.size();
    for (;;) {
        const std::size_t end = text.find(u'\\', from);
        const KRN::WString component = text.substr(from, end == KRN::WString::npos ? KRN::WString::npos : end - from);
        if (component.empty() || component == u"." || component == u"..") __builtin_trap();
        if (end == KRN::WString::npos) break;
        from = end + 1;
    }
}

void checkList(const DB::ContentList& list) {
    for (int i = 0; i < list.size(); ++i) {
        const DB::ContentEntryRef entry = list.entryAt(i);
        if (!entry) __builtin_trap();
        checkPath(entry->getFileName());
    }
}

struct Input {
    Input(const std::uint8_t* data, std::size_t size) : bytes(data, data + size) {
        if (!stream.memoryStorage().openBuffer(KRN::kStorageModeRead, bytes.data(),
                                               static_cast<std::uint32_t>(bytes.size()))) {
            __builtin_trap();
        }
    }
    void checkInside() {
        const std::int32_t at = stream.tell();
        if (at < 0 || static_cast<std::size_t>(at) > bytes.size()) __builtin_trap();
    }
    std::vector<std::uint8_t> bytes;
    KRN::MemoryStream stream;
};

void checkResult(std::int32_t result, std::size_t tracks) {
    if (result < Importer::kSeratoTracksFound || result > Importer::kSeratoReadFailed) __builtin_trap();
    // A wrong version is found before any track; "no tracks" means none.
    if ((result == Importer::kSeratoWrongVersion || result == Importer::kSeratoNoTracks) && tracks != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    // One manager for every input: making one costs far more than a read.
    // The registry is made afresh per input, so the paths of earlier inputs
    // do not pile up.
    static const DB::ContentCollectionMgrRef manager = DB::ContentCollectionMgr::create();
    DB::PathRegistry::instance().init();
    {
        const SeratoSource source{KRN::FileName(KRN::WString(u"\\media\\fuzz vol\\ScratchLIVE\\database V2")),
                                  KRN::WString(kVolumeRoot)};
        manager->setCollectionListOpen(true);

        Input database(data, size);
        const std::int32_t read = Importer::readSeratoDatabaseStream(database.stream, source, *manager);
        database.checkInside();
        checkResult(read, manager->collection().size());
        if (read == Importer::kSeratoTracksFound && manager->collection().size() == 0) __builtin_trap();
        checkList(*manager->collectionListRef());

        // The crate's tracks join the same collection: emptying it costs more
        // than the reads, so it is emptied once per input.
        manager->setCollectionListOpen(false);
        Input crate(data, size);
        const DB::ContentListRef playlist = DB::ContentList::create(DB::kContentListPlain, nullptr, manager.get(), false);
        const std::int32_t crateRead = Importer::readSeratoCrateStream(crate.stream, source, playlist);
        crate.checkInside();
        checkResult(crateRead, static_cast<std::size_t>(playlist->size()));
        checkList(*playlist);

        playlist->clear();
        manager->reset(false);
    }
    KRN::RefCount::deleteQueuedObjects(false);
    DB::PathRegistry::destroyInstance();
    return 0;
}
