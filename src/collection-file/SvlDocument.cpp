#include "collection-file/SvlDocument.h"

#include "Base/Database/ContentEntryTrack.h"
#include "collection-file/SaxSerializationHelper.h"
#include "collection-file/SvlPlaylistTree.h"
#include "collection-file/SvlTrackEntry.h"
#include "collection-file/SvlVocabulary.h"
#include "xml/XmlConversions.h"

namespace SvlSax {

using HV::DB::ContentCollectionMgr;
using HV::KRN::FileName;
using HV::KRN::WString;
using HV::XML::TextValue;
namespace N = DocumentNames;

const WString kCompanyText = u"mirafold.invalid";

// ---------------------------------------------------------------------------
// SVL

void SvlRootNode::writeAttributes(SaxNodeAttributes& attributes) {
    TextValue value;
    HV::XML::intToText(value, version_);
    attributes.setAttribute(u"VERSION", value);
}

void SvlRootNode::writeChildren(SaxWriter& writer) {
    {
        HeadNode head(kCompanyText, ContentCollectionMgr::getProgramName());
        writer.write(head);
    }
    {
        MusicFoldersWrapper folders(manager_->collection());
        writer.write(folders);
    }
    {
        ContentListWrapper collection(manager_, baseFolder_, version_, false);
        writer.write(collection);
    }
    {
        PlayListsWrapper playlists(manager_, manager_->root(), version_);
        writer.write(playlists);
    }
}

// ---------------------------------------------------------------------------
// HEAD

const WString& HeadNode::elementName() const { return N::kHead; }

void HeadNode::writeAttributes(SaxNodeAttributes& attributes) {
    attributes.setAttribute(u"COMPANY", company_);
    attributes.setAttribute(u"PROGRAM", program_);
}

// ---------------------------------------------------------------------------
// MUSICFOLDERS

const WString& MusicFoldersWrapper::elementName() const { return N::kMusicFolders; }

void MusicFoldersWrapper::writeAttributes(SaxNodeAttributes& /*attributes*/) {}

void MusicFoldersWrapper::writeChildren(SaxWriter& writer) {
    for (const FileName& folder : collection_.musicFolders()) {
        FolderWriteNode node(folder);
        writer.write(node);
    }
}

const WString& MusicFoldersWrapper::FolderWriteNode::elementName() const { return N::kMusicFolder; }

void MusicFoldersWrapper::FolderWriteNode::writeAttributes(SaxNodeAttributes& attributes) {
    attributes.setAttribute(N::kDir, folder_.path());
}

// ---------------------------------------------------------------------------
// COLLECTION

const WString& ContentListWrapper::elementName() const { return N::kCollection; }

std::int32_t ContentListWrapper::countTracks() const {
    std::int32_t count = 0;
    for (const auto& stored : manager_->collection().entries())
        if (stored.second->getType() == HV::DB::kContentEntryTrack) ++count;
    return count;
}

// The writer asks for the attributes before the children: the count made
// here is the total the progress reports use.
void ContentListWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    total_ = countTracks();
    TextValue value;
    HV::XML::intToText(value, total_);
    attributes.setAttribute(N::kEntries, value);
}

void ContentListWrapper::writeChildren(SaxWriter& writer) {
    done_ = 0;
    lastReported_ = 0.0f;
    // The collection's map is in ascending key order.
    for (const auto& stored : manager_->collection().entries()) {
        HV::DB::ContentEntryTrackRef track = HV::DB::ContentEntryTrack::fromEntry(stored.second);
        if (!track) continue;
        {
            ContentEntryTrackWriteWrapper entry(std::move(track));
            writer.write(entry);
        }
        reportProgress();
    }
}

// In single precision, as the listeners have always seen it: 1000 entries
// give 166 reports (every sixth entry, the last at 99.6), 100 entries one per
// entry, the last at 100.
void ContentListWrapper::reportProgress() {
    if (total_ <= 0) return;
    ++done_;
    const float percent = static_cast<float>(done_) * 100.0f / static_cast<float>(total_);
    if (!(percent - lastReported_ > kReportStep)) return;
    lastReported_ = percent;
    manager_->callbackSink().notify(
        [percent](HV::DB::ContentCollectionListener& listener) { listener.progressChanged(kWritePhase, percent); });
}

// ---------------------------------------------------------------------------

bool writeCollectionFile(ContentCollectionMgr& manager, const FileName& file, const FileName& folder,
                         std::int32_t version) {
    SvlRootNode root(HV::DB::ContentCollectionMgrRef(&manager), folder, version);
    return writeSaxDocument(file, root);
}

ContentCollectionMgr::CollectionFileWriter collectionFileWriter() { return &writeCollectionFile; }

}  // namespace SvlSax
