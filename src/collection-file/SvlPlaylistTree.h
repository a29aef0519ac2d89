// The playlist tree under "PLAYLISTS": one "NODE" per folder or playlist,
// a folder's children under "SUBNODES", a playlist's items under "PLAYLIST",
// each item an "ENTRY" naming its track by its full path, with the play
// record of history lists in "EXTENDEDDATA".
//
// Children are written in code-unit order of their names. Playlists whose
// names begin with '$' are the manager's own (the "$COLLECTION" mirror) and
// are neither written nor counted; folders so named are written.
//
// A playlist item is written only when the collection holds a track for it:
// the file must name only tracks its "COLLECTION" lists, or a reader would
// refuse it. "ENTRIES" counts the items written.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "collection-file/SaxNode.h"
#include "krn/FileName.h"
#include "krn/WString.h"

namespace SvlSax {

using TreeNode = HV::DB::ContentCollectionMgr::TreeNode;

// What every element of the tree's structure writes from: the manager (for
// the nodes below), its own tree node, and the file's version.
class TreeNodeWriter : public SaxNodeWrite {
public:
    TreeNodeWriter(HV::DB::ContentCollectionMgrRef manager, const TreeNode& node, std::int32_t version)
        : manager_(std::move(manager)), node_(node), version_(version) {}

protected:
    HV::DB::ContentCollectionMgrRef manager_;
    const TreeNode& node_;
    std::int32_t version_;
};

// "PLAYLISTS": one "NODE" for its tree node (the tree's root).
class PlayListsWrapper : public TreeNodeWriter {
public:
    using TreeNodeWriter::TreeNodeWriter;
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;
};

// "NODE": TYPE ("FOLDER", "PLAYLIST", "???"), NAME; a folder's "SUBNODES" or
// a playlist's "PLAYLIST". A node of any other kind stops the write with
// std::runtime_error("unknown type of ListStructure element"). A playlist
// node that holds no list writes no "PLAYLIST", as a reader would leave it.
class ListStructureWrapper : public TreeNodeWriter {
public:
    using TreeNodeWriter::TreeNodeWriter;
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;
};

// "SUBNODES" of a folder node: COUNT, then one "NODE" per written child.
class SubNodesWrapper : public TreeNodeWriter {
public:
    using TreeNodeWriter::TreeNodeWriter;
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;

    // Whether the child goes into the file: all but '$' playlists.
    static bool isWritten(const TreeNode& child);
};

// "PLAYLIST": ENTRIES, TYPE; one "ENTRY" per item whose entry is a track.
class PlayListWrapper : public SaxNodeWrite {
public:
    PlayListWrapper(HV::DB::ContentListRef list, std::int32_t version)
        : list_(std::move(list)), version_(version) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;

    // The track behind item index of the list; empty when the collection
    // does not hold it or it is not a track.
    static HV::DB::ContentEntryRef writtenEntry(const HV::DB::ContentList& list, int index);

    // "ENTRY" of one item: "PRIMARYKEY", then "EXTENDEDDATA" for a history
    // list.
    class EntryWriteNode : public SaxNodeWrite {
    public:
        EntryWriteNode(const HV::KRN::FileName& path, std::int32_t entryType, HV::DB::ContentListRef list,
                       int index)
            : path_(path), entryType_(entryType), list_(std::move(list)), index_(index) {}
        const HV::KRN::WString& elementName() const override;
        void writeAttributes(SaxNodeAttributes& attributes) override;
        void writeChildren(SaxWriter& writer) override;

    private:
        const HV::KRN::FileName& path_;
        std::int32_t entryType_;
        HV::DB::ContentListRef list_;
        int index_;
    };

    // "PRIMARYKEY": TYPE ("TRACK"), KEY (the full path, location-encoded).
    class KeyWriteNode : public SaxNodeWrite {
    public:
        KeyWriteNode(const HV::KRN::FileName& path, std::int32_t entryType)
            : path_(path), entryType_(entryType) {}
        const HV::KRN::WString& elementName() const override;
        void writeAttributes(SaxNodeAttributes& attributes) override;

    private:
        const HV::KRN::FileName& path_;
        std::int32_t entryType_;
    };

    // "EXTENDEDDATA": one attribute per map element, in the map's order
    // (plain code-unit order of the names).
    class ExtendedEntryWriteNode : public SaxNodeWrite {
    public:
        using Map = std::map<HV::KRN::WString, HV::KRN::WString>;
        explicit ExtendedEntryWriteNode(Map values) : values_(std::move(values)) {}
        const HV::KRN::WString& elementName() const override;
        void writeAttributes(SaxNodeAttributes& attributes) override;

    private:
        Map values_;
    };

private:
    // The items to write with their tracks, looked up once for the count
    // and the items both.
    void collect();

    HV::DB::ContentListRef list_;
    std::int32_t version_;
    bool collected_ = false;
    std::vector<std::pair<int, HV::DB::ContentEntryRef>> written_;
};

}  // namespace SvlSax
