/*
 * Maps the collection manager's model to and from the SVL document through the SAX node
 * interfaces. On writing, SvlRootNode hands the writer a head, the music folders, the collection's
 * tracks and the playlist tree, in that order, each built on the stack for its own write. On
 * reading, the root checks the version and createChild returns a heap node for each known
 * top-level element and null for any other. The collection node wraps its tracks in the manager's
 * beginCommit and endCommit on pending_, and reports progress per track both ways.
 * writeCollectionFile and readCollectionFile are the entry points, with the file's own folder as
 * the base for track names.
 */
#include "collection-file/SvlDocument.h"

#include <stdexcept>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "collection-file/SaxSerializationHelper.h"
#include "collection-file/SvlReadHelpers.h"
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

// Written as the head's COMPANY attribute on every save; HeadNode::readAttributes reads nothing
// back.
const WString kCompanyText = u"mirafold.invalid";

// ---------------------------------------------------------------------------
// SVL

void SvlRootNode::writeAttributes(SaxNodeAttributes& attributes) {
    TextValue value;
    HV::XML::intToText(value, version_);
    attributes.setAttribute(N::kVersion, value);
}

// The block order is the order of the root's child elements in the file; each wrapper is destroyed
// before the next one is built.
void SvlRootNode::writeChildren(SaxWriter& writer) {
    {
        HeadNode head(kCompanyText, ContentCollectionMgr::getProgramName());
        writer.write(head);
    }
    {
        MusicFoldersWrapper folders(manager_);
        writer.write(folders);
    }
    {
        // The last argument is false here; on reading, the same position carries stampOnCommit_.
        ContentListWrapper collection(manager_, baseFolder_, version_, false);
        writer.write(collection);
    }
    {
        PlayListsWrapper playlists(manager_, manager_->root(), version_);
        writer.write(playlists);
    }
}

void SvlRootNode::readAttributes(SaxNodeAttributes& attributes) {
    const WString version = requiredAttribute(attributes, N::kVersion, "missing svl version");
    // version_ then goes to the collection and playlist nodes created below, so it must be set
    // before any child exists.
    version_ = HV::XML::textToInt(version);
    // Older versions are read as far as their forms are known; there is no
    // lower bound.
    if (version_ > kNewestVersion) throw std::runtime_error("unsupported version");
}

// Both the playlists wrapper and a bare playlist element are accepted at the top level, each with
// its own node; the reader takes every returned node, and the collection node deletes itself in
// endElement.
SaxNodeRead* SvlRootNode::createChild(const WString& name) {
    if (name == N::kHead) return new HeadNode();
    if (name == N::kMusicFolders) return new MusicFoldersWrapper(manager_);
    if (name == N::kCollection) return new ContentListWrapper(manager_, baseFolder_, version_, stampOnCommit_);
    if (name == PlaylistNames::kPlaylists) return new PlayListsReadWrapper(manager_, version_);
    if (name == PlaylistNames::kPlaylist) return new V9PlayListWrapper(manager_, baseFolder_, version_, stampOnCommit_);
    return nullptr;
}

// ---------------------------------------------------------------------------
// HEAD

const WString& HeadNode::elementName() const { return N::kHead; }

void HeadNode::writeAttributes(SaxNodeAttributes& attributes) {
    attributes.setAttribute(u"COMPANY", company_);
    attributes.setAttribute(u"PROGRAM", program_);
}

void HeadNode::readAttributes(SaxNodeAttributes& /*attributes*/) {}

// ---------------------------------------------------------------------------
// MUSICFOLDERS

const WString& MusicFoldersWrapper::elementName() const { return N::kMusicFolders; }

void MusicFoldersWrapper::writeAttributes(SaxNodeAttributes& /*attributes*/) {}

void MusicFoldersWrapper::writeChildren(SaxWriter& writer) {
    // One MUSICFOLDER element per folder, in the order the collection keeps them.
    for (const FileName& folder : manager_->collection().musicFolders()) {
        FolderWriteNode node(folder);
        writer.write(node);
    }
}

void MusicFoldersWrapper::readAttributes(SaxNodeAttributes& /*attributes*/) {}

// Every child becomes a folder node whatever its name, and each adds its DIR to the manager as its
// attributes are read.
SaxNodeRead* MusicFoldersWrapper::createChild(const WString& /*name*/) { return new FolderReadNode(manager_); }

const WString& MusicFoldersWrapper::FolderWriteNode::elementName() const { return N::kMusicFolder; }

void MusicFoldersWrapper::FolderWriteNode::writeAttributes(SaxNodeAttributes& attributes) {
    attributes.setAttribute(N::kDir, folder_.path());
}

const WString& MusicFoldersWrapper::FolderReadNode::elementName() const { return N::kMusicFolder; }

void MusicFoldersWrapper::FolderReadNode::readAttributes(SaxNodeAttributes& attributes) {
    manager_->addMusicFolder(FileName(requiredAttribute(attributes, N::kDir, "missing dir attribute in musicfolder")));
}

// ---------------------------------------------------------------------------
// COLLECTION

const WString& ContentListWrapper::elementName() const { return N::kCollection; }

std::int32_t ContentListWrapper::countTracks() const {
    std::int32_t count = 0;
    // Only track-type entries are counted; this total becomes ENTRIES and the divisor for write
    // progress.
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
    // Resetting here means a second write of the same wrapper starts its progress from zero again.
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
        reportProgress(kWritePhase);
    }
}

void ContentListWrapper::readAttributes(SaxNodeAttributes& attributes) {
    // The commit opens before any track node exists, so every track created below joins pending_
    // until endElement closes it.
    manager_->beginCommit(pending_);
    HV::XML::TextValue entries;
    // Without ENTRIES, total_ keeps its earlier value, and while that is not above zero
    // reportProgress reports nothing.
    if (attributes.getAttribute(N::kEntries, entries)) {
        total_ = HV::XML::textToInt(entries);
        done_ = 0;
        lastReported_ = 0.0f;
    }
}

// Every child is a track, whatever its name. Its file name starts as the
// base folder; its LOCATION replaces it.
SaxNodeRead* ContentListWrapper::createChild(const WString& /*name*/) {
    HV::DB::ContentEntryTrackRef track = ContentEntryTrackReadWrapper::newTrack(baseFolder_, *manager_);
    // Told as the entry starts, before it is read.
    reportProgress(kReadPhase);
    return new ContentEntryTrackReadWrapper(std::move(track), manager_, &pending_, version_, stampOnCommit_,
                                            HV::DB::ContentListRef());
}

void ContentListWrapper::endElement() {
    manager_->endCommit(pending_);
    // The node owns itself once createChild has returned it, so nothing of it may be touched after
    // this line.
    delete this;
}

// In single precision, as the listeners have always seen it: 1000 entries
// give 166 reports (every sixth entry, the last at 99.6), 100 entries one per
// entry, the last at 100.
void ContentListWrapper::reportProgress(std::int32_t phase) {
    // A total of zero or less gives no reports, which also keeps the division below from dividing
    // by zero.
    if (total_ <= 0) return;
    ++done_;
    const float percent = static_cast<float>(done_) * 100.0f / static_cast<float>(total_);
    // done_ counts every entry, but a report goes out only when percent has moved more than
    // kReportStep past the last one sent.
    if (!(percent - lastReported_ > kReportStep)) return;
    lastReported_ = percent;
    manager_->callbackSink().notify(
        [phase, percent](HV::DB::ContentCollectionListener& listener) { listener.progressChanged(phase, percent); });
}

// ---------------------------------------------------------------------------

bool writeCollectionFile(ContentCollectionMgr& manager, const FileName& file, const FileName& folder,
                         std::int32_t version) {
    SvlRootNode root(HV::DB::ContentCollectionMgrRef(&manager), folder, version);
    return writeSaxDocument(file, root);
}

SaxSerializationHelper::SaxReadResult readCollectionFile(ContentCollectionMgr& manager, const FileName& file) {
    FileName folder;
    // The base folder is the collection file's own directory, so a track without LOCATION keeps
    // that folder as its name.
    folder.setDirectory(file.getDirectory(true), true);
    // The read starts at the newest version; readAttributes replaces it with the document's own
    // before any child is created.
    SvlRootNode root(HV::DB::ContentCollectionMgrRef(&manager), folder, SvlRootNode::kNewestVersion);
    return SaxSerializationHelper::readSaxDocument(file, root);
}

// Gives the manager a plain function pointer, so it can save through this document without knowing
// its nodes.
ContentCollectionMgr::CollectionFileWriter collectionFileWriter() { return &writeCollectionFile; }

}  // namespace SvlSax
