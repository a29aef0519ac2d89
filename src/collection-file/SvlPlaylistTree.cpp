#include "collection-file/SvlPlaylistTree.h"

#include <stdexcept>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentListVariants.h"
#include "Base/Database/PlaylistTree.h"
#include "Base/Database/TrackTexts.h"
#include "collection-file/SvlVocabulary.h"
#include "xml/XmlConversions.h"

namespace SvlSax {

using HV::DB::ContentEntryRef;
using HV::DB::ContentList;
using HV::DB::ContentListRef;
using HV::KRN::WString;
using HV::XML::TextValue;
namespace N = PlaylistNames;

namespace {

const WString kFolderType = u"FOLDER";
const WString kPlaylistType = u"PLAYLIST";
const WString kUnknownType = u"???";

}  // namespace

// ---------------------------------------------------------------------------
// PLAYLISTS

const WString& PlayListsWrapper::elementName() const { return N::kPlaylists; }

void PlayListsWrapper::writeAttributes(SaxNodeAttributes& /*attributes*/) {}

void PlayListsWrapper::writeChildren(SaxWriter& writer) {
    ListStructureWrapper node(manager_, node_, version_);
    writer.write(node);
}

// ---------------------------------------------------------------------------
// NODE

const WString& ListStructureWrapper::elementName() const { return N::kNode; }

void ListStructureWrapper::writeAttributes(SaxNodeAttributes& attributes) {
    switch (node_.kind()) {
    case HV::DB::kListNodeFolder: attributes.setAttribute(N::kType, kFolderType); break;
    case HV::DB::kListNodePlaylist: attributes.setAttribute(N::kType, kPlaylistType); break;
    default: attributes.setAttribute(N::kType, kUnknownType); break;
    }
    attributes.setAttribute(N::kName, node_.name());
}

void ListStructureWrapper::writeChildren(SaxWriter& writer) {
    switch (node_.kind()) {
    case HV::DB::kListNodePlaylist:
        if (ContentListRef list = node_.list()) {
            PlayListWrapper playlist(std::move(list), version_);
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
    return !(child.kind() == HV::DB::kListNodePlaylist && !child.name().empty() && child.name()[0] == u'$');
}

void SubNodesWrapper::writeAttributes(SaxNodeAttributes& attributes) {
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
    ContentEntryRef entry = list.entryAt(index);
    if (!entry || entry->getType() != HV::DB::kContentEntryTrack) return ContentEntryRef();
    return entry;
}

void PlayListWrapper::collect() {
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

    if (list_->listType() != HV::DB::kContentListHistory || !list_->hasExtendedData()) return;
    const auto* history = dynamic_cast<const HV::DB::ContentListHistory*>(list_.get());
    if (history == nullptr) return;
    // An item without a record writes zeros.
    float startTime = 0.0f;
    float duration = 0.0f;
    std::int32_t startDate = 0;
    std::int32_t deck = 0;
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
    attributes.setAttribute(N::kKey, HV::DB::convertLocationText(true, HV::DB::kLocationTextVersion, path_.path()));
}

// ---------------------------------------------------------------------------
// EXTENDEDDATA

const WString& PlayListWrapper::ExtendedEntryWriteNode::elementName() const { return N::kExtendedData; }

void PlayListWrapper::ExtendedEntryWriteNode::writeAttributes(SaxNodeAttributes& attributes) {
    for (const auto& value : values_) attributes.setAttribute(value.first, value.second);
}

}  // namespace SvlSax
