/*
 * Writes the manager's playlist tree as nested NODE, SUBNODES and PLAYLIST elements, and reads
 * such a file back into the manager. The write side works top-down: each wrapper builds the
 * wrapper for its children on the stack inside writeChildren, so the C++ recursion follows the
 * tree's depth. The read side works through createChild: each wrapper passes the manager, the tree
 * node and the path built so far down to the node it creates. On the read side, a node is made in
 * the tree only when its NODE element opens a child, and a playlist's list is attached only at its
 * end. Playlist items refer to tracks by path, so COLLECTION must already have been read when
 * PLAYLISTS is read.
 */
#include "collection-file/SvlPlaylistTree.h"

#include <stdexcept>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListVariants.h"
#include "Base/Database/EntryJobQueue.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Database/PlaylistTree.h"
#include "Base/Database/TrackTexts.h"
#include "collection-file/SaxSerializationHelper.h"
#include "collection-file/SvlDocument.h"
#include "collection-file/SvlReadHelpers.h"
#include "collection-file/SvlTrackEntry.h"
#include "collection-file/SvlVocabulary.h"
#include "xml/XmlConversions.h"

namespace SvlSax {

using HV::DB::ContentEntryRef;
using HV::DB::ContentList;
using HV::DB::ContentListRef;
using HV::KRN::WString;
using HV::XML::TextValue;
namespace N = PlaylistNames;

// ---------------------------------------------------------------------------
// PLAYLISTS

const WString& PlayListsWrapper::elementName() const { return N::kPlaylists; }

void PlayListsWrapper::writeAttributes(SaxNodeAttributes& /*attributes*/) {}

void PlayListsWrapper::writeChildren(SaxWriter& writer) {
    // The given tree node is written as one NODE with its own TYPE and NAME; on reading, each NODE
    // under PLAYLISTS is placed below the manager's root.
    ListStructureWrapper node(manager_, node_, version_);
    writer.write(node);
}

// ---------------------------------------------------------------------------
// NODE

const WString& ListStructureWrapper::elementName() const { return N::kNode; }

void ListStructureWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    // A kind outside folder and playlist still gets a TYPE here, but writeChildren then throws for
    // it, so no child of such a node is written.
    switch (node_.kind()) {
    case HV::DB::kListNodeFolder: attributes.setAttribute(N::kType, N::kFolderType); break;
    case HV::DB::kListNodePlaylist: attributes.setAttribute(N::kType, N::kPlaylistType); break;
    default: attributes.setAttribute(N::kType, N::kUnknownType); break;
    }
    attributes.setAttribute(N::kName, node_.name());
}

void ListStructureWrapper::writeChildren(SaxWriter& writer) {
    switch (node_.kind()) {
    case HV::DB::kListNodePlaylist:
        // A playlist node without a list gets an empty NODE, which reading leaves without a list
        // as well.
        if (ContentListRef list = node_.list()) {
            PlayListWrapper playlist(std::move(list));
            writer.write(playlist);
        }
        break;
    case HV::DB::kListNodeFolder: {
        SubNodesWrapper children(manager_, node_, version_);
        writer.write(children);
        break;
    }
    default:
        // The write fails and the previous file stays.
        throw std::runtime_error("unknown type of ListStructure element");
    }
}

// ---------------------------------------------------------------------------
// SUBNODES

const WString& SubNodesWrapper::elementName() const { return N::kSubNodes; }

bool SubNodesWrapper::isWritten(const TreeNode& child) {
    // False only for a playlist whose name starts with '$'; a '$' folder and an empty name both
    // pass.
    return !(child.kind() == HV::DB::kListNodePlaylist && !child.name().empty() && child.name()[0] == u'$');
}

void SubNodesWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    // Uses the same test as writeChildren so that COUNT equals the NODE elements written: for
    // children "$COLLECTION" (playlist), "A" (folder) and "B" (playlist), COUNT is 2.
    std::int32_t count = 0;
    for (const auto& child : node_.children())
        if (isWritten(*child.second)) ++count;
    TextValue value;
    HV::XML::intToText(value, count);
    attributes.setAttribute(N::kCount, value);
}

// The child map is ordered by plain code-unit comparison of the names.
void SubNodesWrapper::writeChildren(SaxWriter& writer) {
    for (const auto& child : node_.children()) {
        if (!isWritten(*child.second)) continue;
        ListStructureWrapper node(manager_, *child.second, version_);
        writer.write(node);
    }
}

// ---------------------------------------------------------------------------
// PLAYLIST

const WString& PlayListWrapper::elementName() const { return N::kPlaylist; }

ContentEntryRef PlayListWrapper::writtenEntry(const ContentList& list, int index) {
    // A missing entry and an entry of any other type both give an empty reference, which collect
    // drops.
    ContentEntryRef entry = list.entryAt(index);
    if (!entry || entry->getType() != HV::DB::kContentEntryTrack) return ContentEntryRef();
    return entry;
}

void PlayListWrapper::collect() {
    // Both writeAttributes and writeChildren call this; the flag makes the list be walked only
    // once. Each pair keeps the item's original list index: with three items where item 1 is not a
    // track, written_ holds indexes 0 and 2, ENTRIES is 2, and the second ENTRY writes the history
    // record of index 2.
    if (collected_) return;
    collected_ = true;
    const int n = list_->size();
    for (int i = 0; i < n; ++i)
        if (ContentEntryRef entry = writtenEntry(*list_, i)) written_.emplace_back(i, std::move(entry));
}

// The count precedes the items, so they are gathered first.
void PlayListWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    collect();
    TextValue value;
    HV::XML::intToText(value, static_cast<std::int32_t>(written_.size()));
    attributes.setAttribute(N::kEntries, value);
    attributes.setAttribute(N::kType, list_->listTypeName());
}

void PlayListWrapper::writeChildren(SaxWriter& writer) {
    collect();
    for (const auto& item : written_) {
        // The index passed on is the position in the list, not among the written items, because
        // the history lookup is by list position.
        EntryWriteNode entry(item.second->getFileName(), item.second->getType(), list_, item.first);
        writer.write(entry);
    }
}

// ---------------------------------------------------------------------------
// ENTRY of a playlist

const WString& PlayListWrapper::EntryWriteNode::elementName() const { return N::kEntry; }

void PlayListWrapper::EntryWriteNode::writeAttributes(SaxNodeAttributes& /*attributes*/) {}

void PlayListWrapper::EntryWriteNode::writeChildren(SaxWriter& writer) {
    KeyWriteNode key(path_, entryType_);
    writer.write(key);

    // Only history lists that carry extended data get EXTENDEDDATA. The cast check also stops a
    // list whose type says history but whose class is another, and such an item writes only its
    // key.
    if (list_->listType() != HV::DB::kContentListHistory || !list_->hasExtendedData()) return;
    const auto* history = dynamic_cast<const HV::DB::ContentListHistory*>(list_.get());
    if (history == nullptr) return;
    // An item without a record writes zeros.
    float startTime = 0.0f;
    float duration = 0.0f;
    std::int32_t startDate = 0;
    std::int32_t deck = 0;
    // Record of the item at its list index; the zero defaults above stay in place when there is
    // none.
    history->getHistoryData(index_, startTime, startDate, duration, deck);

    ExtendedEntryWriteNode::Map values;
    values[N::kExtendedType] = N::kHistoryData;
    HV::XML::floatToText(values[N::kStartTime], startTime);
    // The packed number itself, not a date text.
    HV::XML::intToText(values[N::kStartDate], startDate);
    HV::XML::floatToText(values[N::kDuration], duration);
    HV::XML::intToText(values[N::kDeck], deck);
    ExtendedEntryWriteNode extended(std::move(values));
    writer.write(extended);
}

// ---------------------------------------------------------------------------
// PRIMARYKEY

const WString& PlayListWrapper::KeyWriteNode::elementName() const { return N::kPrimaryKey; }

void PlayListWrapper::KeyWriteNode::writeAttributes(SaxNodeAttributes& attributes) {
    attributes.setAttribute(N::kType, HV::DB::primaryKeyTypeName(entryType_));
    // The path is encoded in the current location form; the read side calls the same conversion
    // with false and the file's version to get the path back.
    attributes.setAttribute(N::kKey, HV::DB::convertLocationText(true, HV::DB::kLocationTextVersion, path_.path()));
}

// ---------------------------------------------------------------------------
// EXTENDEDDATA

const WString& PlayListWrapper::ExtendedEntryWriteNode::elementName() const { return N::kExtendedData; }

void PlayListWrapper::ExtendedEntryWriteNode::writeAttributes(SaxNodeAttributes& attributes) {
    // Attributes follow the map's key order, so their order in the file does not depend on the
    // order of insertion.
    for (const auto& value : values_) attributes.setAttribute(value.first, value.second);
}

}  // namespace SvlSax

// ---------------------------------------------------------------------------
// Read side

namespace SvlSax {

namespace {

// An empty name is not a '$' name, so it goes through the normal path building and the empty-name
// check.
bool isDollarName(const WString& name) { return !name.empty() && name[0] == u'$'; }

}  // namespace

// --- PLAYLISTS ----------------------------------------------------------------

const WString& PlayListsReadWrapper::elementName() const { return N::kPlaylists; }

void PlayListsReadWrapper::readAttributes(SaxNodeAttributes& /*attributes*/) {}

SaxNodeRead* PlayListsReadWrapper::createChild(const WString& /*name*/) {
    // Top-level nodes get the root as parent and an empty parent path, so each one's path is just
    // its own name.
    return new ListStructureReadWrapper(manager_, manager_->root(), WString(), version_);
}

// --- NODE -----------------------------------------------------------------------

const WString& ListStructureReadWrapper::elementName() const { return N::kNode; }

void ListStructureReadWrapper::readAttributes(SaxNodeAttributes& attributes) {
    WString type;
    if (attributes.getAttribute(N::kType, type)) {
        kind_ = 0;
        if (type == N::kFolderType) kind_ = HV::DB::kListNodeFolder;
        if (type == N::kPlaylistType) kind_ = HV::DB::kListNodePlaylist;
        name_ = requiredAttribute(attributes, N::kName, "missing node name in ListStructureWrapper");
    }
    if (kind_ == 0) throw std::runtime_error("missing node type in ListStructureWrapper");
}

SaxNodeRead* ListStructureReadWrapper::createChild(const WString& name) {
    // Checked at the first child, so an empty NAME fails only when the NODE has content; a NODE
    // with no children never reaches ensureNodePath and adds nothing to the tree.
    if (name_.empty()) throw std::runtime_error("missing element name in ListStruct");
    TreeNode* node = &parent_;
    WString path;
    // A '$' node keeps the parent as its node and an empty path. As a result, children of a '$'
    // folder get paths from the top: in "A" / "$X" / "B", B's path is just "B".
    if (!isDollarName(name_)) {
        // For example, parent path "Sets" and name "Friday" give "Sets", the separator, then
        // "Friday". The length check runs before ensureNodePath, so an over-long path makes no
        // nodes.
        path = parentPath_.empty() ? name_ : parentPath_ + HV::DB::kPlaylistPathSeparator + name_;
        if (path.size() > kMaxReadPlaylistPath) throw std::runtime_error("playlist path too long");
        node = manager_->ensureNodePath(kind_, path);
    }
    if (name == N::kSubNodes) {
        // The child element must match TYPE: SUBNODES only under a folder, PLAYLIST only under a
        // playlist.
        if (kind_ != HV::DB::kListNodeFolder) throw std::runtime_error("type mismatch in ListStructureWrapper");
        return new SubNodesReadWrapper(manager_, *node, std::move(path), version_);
    }
    if (name == N::kPlaylist) {
        if (kind_ != HV::DB::kListNodePlaylist) throw std::runtime_error("type mismatch in ListStructureWrapper");
        // A '$' playlist would take the place of the list of the folder
        // above, named by an empty path: the writer never writes one.
        if (isDollarName(name_)) return new SaxSerializationHelper::SaxDummyReadNode(name);
        return new PlayListReadWrapper(manager_, *node, std::move(path), version_);
    }
    throw std::runtime_error("unknown type in ListStructureWrapper");
}

// --- SUBNODES ---------------------------------------------------------------------

const WString& SubNodesReadWrapper::elementName() const { return N::kSubNodes; }

void SubNodesReadWrapper::readAttributes(SaxNodeAttributes& /*attributes*/) {}

SaxNodeRead* SubNodesReadWrapper::createChild(const WString& /*name*/) {
    // Each child NODE gets this folder as its parent and this folder's path as its parent path;
    // for a '$' folder that path is empty.
    return new ListStructureReadWrapper(manager_, folder_, path_, version_);
}

// --- PLAYLIST ---------------------------------------------------------------------

const WString& PlayListReadWrapper::elementName() const { return N::kPlaylist; }

void PlayListReadWrapper::readAttributes(SaxNodeAttributes& attributes) {
    WString type;
    // Without TYPE, list_ stays empty and the read stops below; a null result from create stops it
    // the same way.
    if (attributes.getAttribute(N::kType, type))
        list_ = ContentList::create(ContentList::listTypeFromName(&type), HV::DB::asHostPointer(manager_->host()),
                                    manager_.get(), false);
    if (!list_) throw std::runtime_error("could not create content list");
}

SaxNodeRead* PlayListReadWrapper::createChild(const WString& /*name*/) {
    // Every child, whatever its name, is read as an ENTRY that appends to the same list.
    return new EntryReadNode(manager_, list_, version_);
}

// Also when the read stops inside the list: what was read so far stays.
void PlayListReadWrapper::endElement() {
    if (list_) {
        // The list is named by its full tree path before the node takes it. The object then frees
        // itself, so nothing may use it after endElement returns.
        list_->setName(path_);
        node_.setList(list_);
    }
    delete this;
}

// --- ENTRY of a playlist ------------------------------------------------------------

const WString& PlayListReadWrapper::EntryReadNode::elementName() const { return N::kEntry; }

void PlayListReadWrapper::EntryReadNode::readAttributes(SaxNodeAttributes& /*attributes*/) {}

SaxNodeRead* PlayListReadWrapper::EntryReadNode::createChild(const WString& name) {
    // The extended node gets a copy of added_ as it is at that moment. It must therefore follow
    // its PRIMARYKEY, as the writer orders them; one that comes first sees -1 and is ignored. Any
    // other name is read as the key, which writes through the reference.
    if (name == N::kExtendedData) return new ExtendedEntryReadNode(list_, added_);
    return new KeyReadNode(manager_, list_, version_, added_);
}

// --- PRIMARYKEY ---------------------------------------------------------------------

const WString& PlayListReadWrapper::KeyReadNode::elementName() const { return N::kPrimaryKey; }

void PlayListReadWrapper::KeyReadNode::readAttributes(SaxNodeAttributes& attributes) {
    WString type;
    WString key;
    // Only TRACK keys are accepted; both TYPE and KEY are required.
    if (!attributes.getAttribute(N::kType, type) || type != N::kTrackType || !attributes.getAttribute(N::kKey, key))
        throw std::runtime_error("missing xml attribute in playlist");
    const HV::KRN::FileName path(HV::DB::convertLocationText(false, version_, key));
    // The decoded path is registered to get its id; the entry must already be in the collection,
    // or the whole read stops.
    const std::uint32_t id = HV::DB::PathRegistry::instance().insert(path);
    const ContentEntryRef entry = manager_->getEntry(id);
    if (!entry) throw std::runtime_error("playlist references non existent track");
    // Appended at the end; the returned index, negative when the list refuses the entry, is what
    // the following EXTENDEDDATA uses.
    added_ = list_->insertEntry(entry, -1, false, false, false, nullptr, 0);
}

// --- EXTENDEDDATA -------------------------------------------------------------------

const WString& PlayListReadWrapper::ExtendedEntryReadNode::elementName() const { return N::kExtendedData; }

void PlayListReadWrapper::ExtendedEntryReadNode::readAttributes(SaxNodeAttributes& attributes) {
    // Only for the item this entry's own key added: a list may refuse an
    // entry, and the record must not land on the item before it.
    if (list_->listType() != HV::DB::kContentListHistory || !list_->hasExtendedData() || added_ < 0) return;
    auto* history = dynamic_cast<HV::DB::ContentListHistory*>(list_.get());
    WString extendedType;
    if (history == nullptr || !attributes.getAttribute(N::kExtendedType, extendedType) ||
        extendedType != N::kHistoryData)
        return;
    float startTime = 0.0f;
    std::int32_t startDate = 0;
    float duration = 0.0f;
    // Unlike the writer's zero, a missing or out-of-range deck reads as -1: DECK="2" gives 2,
    // DECK="5" gives -1.
    std::int32_t deck = -1;
    WString text;
    // A value that is not a clean number keeps its default: STARTTIME="1.5x" leaves 0.0.
    if (attributes.getAttribute(N::kStartTime, text)) startTime = strictFloatFromText(text).value_or(startTime);
    if (attributes.getAttribute(N::kStartDate, text)) startDate = strictIntFromText(text).value_or(startDate);
    if (attributes.getAttribute(N::kDuration, text)) duration = strictFloatFromText(text).value_or(duration);
    if (attributes.getAttribute(N::kDeck, text)) {
        const std::optional<std::int32_t> read = strictIntFromText(text);
        if (read && *read >= 0 && *read <= 3) deck = *read;
    }
    history->setHistoryData(added_, startTime, startDate, duration, deck);
}

// --- PLAYLIST of the older form ------------------------------------------------------

const WString V9PlayListWrapper::kListName = u"$OLD_PLAYLIST";

const WString& V9PlayListWrapper::elementName() const { return N::kPlaylist; }

void V9PlayListWrapper::readAttributes(SaxNodeAttributes& attributes) {
    const WString mode = requiredAttribute(attributes, DocumentNames::kMode, "MODE-attribute missing in V9 playlist");
    // An earlier list of this name is removed first, so each older-form playlist replaces the
    // previous one.
    manager_->removeList(kListName);
    list_ = manager_->createList(ContentList::listTypeFromName(&mode), kListName, false);
    // A folder of that name keeps the list from being made: there is then
    // nothing to put the tracks in.
    if (!list_) throw std::runtime_error("could not create content list");
    WString baseDir;
    // BASE_DIR, when present, is added to the collection's music folders.
    if (attributes.getAttribute(DocumentNames::kBaseDir, baseDir)) manager_->addMusicFolder(HV::KRN::FileName(baseDir));
}

SaxNodeRead* V9PlayListWrapper::createChild(const WString& name) {
    // Music folders nested in the older playlist are read as at the top level; names other than
    // ENTRY get no read node.
    if (name == DocumentNames::kMusicFolders) return new MusicFoldersWrapper(manager_);
    if (name != N::kEntry) return nullptr;
    // Each ENTRY is a full track, made from the file's base folder and read with the stamp
    // setting; its wrapper also gets this list, which the track goes into.
    HV::DB::ContentEntryTrackRef track = ContentEntryTrackReadWrapper::newTrack(baseFolder_, *manager_);
    return new ContentEntryTrackReadWrapper(std::move(track), HV::DB::ContentCollectionMgrRef(), nullptr, version_,
                                            stampOnCommit_, list_);
}

}  // namespace SvlSax
