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

#include <cstddef>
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
    // No version: an item's key is always written in the newest form.
    explicit PlayListWrapper(HV::DB::ContentListRef list) : list_(std::move(list)) {}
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
    bool collected_ = false;
    std::vector<std::pair<int, HV::DB::ContentEntryRef>> written_;
};

// ---------------------------------------------------------------------------
// Read side. Every "NODE" below "PLAYLISTS" makes its folder or playlist
// under its path (ensureNodePath on the manager: the missing nodes on the
// way are made as folders). A node whose name begins with '$' stands for
// the node above it: a '$' folder's children are read with paths from the
// top of the tree (so a '$' folder below the top comes back flattened), and
// a '$' playlist is skipped, as the writer never writes one. Malformed
// elements throw std::runtime_error with a fixed text.

// Paths longer than this many code units are refused: every node keeps its
// whole path in the manager's path map, so a file of deeply nested nodes
// would otherwise cost memory growing with the square of its depth.
constexpr std::size_t kMaxReadPlaylistPath = 1024;

// "PLAYLISTS": every child is a "NODE" at the tree's root.
class PlayListsReadWrapper : public SaxNodeRead {
public:
    PlayListsReadWrapper(HV::DB::ContentCollectionMgrRef manager, std::int32_t version)
        : manager_(std::move(manager)), version_(version) {}
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;

private:
    HV::DB::ContentCollectionMgrRef manager_;
    std::int32_t version_;
};

// "NODE": TYPE ("FOLDER" or "PLAYLIST") and NAME; its child is the folder's
// "SUBNODES" or the playlist's "PLAYLIST".
class ListStructureReadWrapper : public SaxNodeRead {
public:
    ListStructureReadWrapper(HV::DB::ContentCollectionMgrRef manager, TreeNode& parent,
                             HV::KRN::WString parentPath, std::int32_t version)
        : manager_(std::move(manager)), parent_(parent), parentPath_(std::move(parentPath)), version_(version) {}
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;

private:
    HV::DB::ContentCollectionMgrRef manager_;
    TreeNode& parent_;
    HV::KRN::WString parentPath_;
    std::int32_t version_;
    std::uint32_t kind_ = 0;
    HV::KRN::WString name_;
};

// "SUBNODES" of a folder: every child is a "NODE" below it.
class SubNodesReadWrapper : public SaxNodeRead {
public:
    SubNodesReadWrapper(HV::DB::ContentCollectionMgrRef manager, TreeNode& folder, HV::KRN::WString path,
                        std::int32_t version)
        : manager_(std::move(manager)), folder_(folder), path_(std::move(path)), version_(version) {}
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;

private:
    HV::DB::ContentCollectionMgrRef manager_;
    TreeNode& folder_;
    HV::KRN::WString path_;
    std::int32_t version_;
};

// "PLAYLIST" of a playlist node: TYPE names the list's kind; every child is
// an "ENTRY". At its end the list, named by the path, becomes the tree
// node's list (releasing the one it held).
class PlayListReadWrapper : public SaxNodeRead {
public:
    PlayListReadWrapper(HV::DB::ContentCollectionMgrRef manager, TreeNode& node, HV::KRN::WString path,
                        std::int32_t version)
        : manager_(std::move(manager)), node_(node), path_(std::move(path)), version_(version) {}
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;
    void endElement() override;

    // "ENTRY": its "PRIMARYKEY" appends the track its KEY names (which the
    // collection must hold); its "EXTENDEDDATA" gives that item its play
    // record in a history list.
    class EntryReadNode : public SaxNodeRead {
    public:
        EntryReadNode(HV::DB::ContentCollectionMgrRef manager, HV::DB::ContentListRef list, std::int32_t version)
            : manager_(std::move(manager)), list_(std::move(list)), version_(version) {}
        const HV::KRN::WString& elementName() const override;
        void readAttributes(SaxNodeAttributes& attributes) override;
        SaxNodeRead* createChild(const HV::KRN::WString& name) override;

    private:
        HV::DB::ContentCollectionMgrRef manager_;
        HV::DB::ContentListRef list_;
        std::int32_t version_;
        // The list index this entry's key was appended at; -1 while none.
        int added_ = -1;
    };

    class KeyReadNode : public SaxNodeRead {
    public:
        KeyReadNode(HV::DB::ContentCollectionMgrRef manager, HV::DB::ContentListRef list, std::int32_t version,
                    int& added)
            : manager_(std::move(manager)), list_(std::move(list)), version_(version), added_(added) {}
        const HV::KRN::WString& elementName() const override;
        void readAttributes(SaxNodeAttributes& attributes) override;

    private:
        HV::DB::ContentCollectionMgrRef manager_;
        HV::DB::ContentListRef list_;
        std::int32_t version_;
        int& added_;
    };

    // Read only in a history list, for the item its entry's key added. Each
    // number counts only when its text is one number and nothing else (a
    // blank text is 0); a deck outside 0 to 3 is none (-1).
    class ExtendedEntryReadNode : public SaxNodeRead {
    public:
        ExtendedEntryReadNode(HV::DB::ContentListRef list, int added) : list_(std::move(list)), added_(added) {}
        const HV::KRN::WString& elementName() const override;
        void readAttributes(SaxNodeAttributes& attributes) override;

    private:
        HV::DB::ContentListRef list_;
        int added_;
    };

private:
    HV::DB::ContentCollectionMgrRef manager_;
    TreeNode& node_;
    HV::KRN::WString path_;
    std::int32_t version_;
    HV::DB::ContentListRef list_;
};

// The older playlist form: one "PLAYLIST" directly under "SVL", with MODE
// (the list's kind), an optional BASE_DIR (a music folder) and the tracks
// themselves as "ENTRY" elements. It becomes the list "$OLD_PLAYLIST"
// (replacing an earlier one); each track goes into the collection when it
// is not there yet.
class V9PlayListWrapper : public SaxNodeRead {
public:
    V9PlayListWrapper(HV::DB::ContentCollectionMgrRef manager, HV::KRN::FileName baseFolder, std::int32_t version,
                      bool stampOnCommit)
        : manager_(std::move(manager)), baseFolder_(std::move(baseFolder)), version_(version),
          stampOnCommit_(stampOnCommit) {}
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;

    static const HV::KRN::WString kListName;   // "$OLD_PLAYLIST"

private:
    HV::DB::ContentCollectionMgrRef manager_;
    HV::KRN::FileName baseFolder_;
    std::int32_t version_;
    bool stampOnCommit_;
    HV::DB::ContentListRef list_;
};

}  // namespace SvlSax
