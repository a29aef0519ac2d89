// The playlist tree: folders and playlists below a root folder named "$ROOT",
// each node found by its full path (names joined by '\'). A playlist node
// holds a list whose name is always the node's full path; list commits use
// that name to find where a changed copy belongs.
//
// The tree is a template over the list type so it can be built and tested
// before the lists exist. List must derive from HV::KRN::RefCount and offer:
//   HV::KRN::WString getName() const;          (or a const reference)
//   void setName(const HV::KRN::WString&);
//   HV::KRN::RefPtr<List> cloneMarked(bool onlyMarked) const;  keeps the name
//   bool copyTo(const HV::KRN::RefPtr<List>& target, bool onlyMarked) const;
//                                               empties the target first
// The '\' here is the tree's own separator, not a file-path one: it stays '\'
// on Linux.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Base/Database/ManagerChecks.h"
#include "Base/Utils/RefPtr.h"
#include "krn/Assert.h"
#include "krn/Sync.h"
#include "krn/Thread.h"
#include "krn/WString.h"

namespace HV::DB {

enum EListNodeKinds : std::uint32_t {
    kListNodeFolder = 1,
    kListNodePlaylist = 2
};

constexpr char16_t kPlaylistPathSeparator = u'\\';
// The root's name; the root has no path of its own.
extern const char16_t kPlaylistRootName[];
// The playlist at the top of the tree that mirrors the collection.
extern const char16_t kCollectionListName[];

// Removes one leading and one trailing '\', nothing else: "a\\b" keeps its
// empty middle segment, which names a node whose name is empty.
HV::KRN::WString normalisePlaylistPath(const HV::KRN::WString& path);

// The path of a child: its name when the parent is the root, else the
// parent's path + '\' + name. Decided by the parent, not by an empty parent
// path, so a child of a node with an empty name never takes the path of a
// node at the top.
HV::KRN::WString joinPlaylistPath(const HV::KRN::WString& parentPath, const HV::KRN::WString& name,
                                  bool parentIsRoot);

template <class List>
class PlaylistTreeNode {
public:
    using ListRef = HV::KRN::RefPtr<List>;
    // Ordered by plain comparison of 16-bit code units: "B" < "a" < "a_".
    using Children = std::map<HV::KRN::WString, std::unique_ptr<PlaylistTreeNode>>;

    PlaylistTreeNode(PlaylistTreeNode* parent, std::uint32_t kind, HV::KRN::WString name)
        : kind_(kind), name_(std::move(name)), parent_(parent) {}
    PlaylistTreeNode(const PlaylistTreeNode&) = delete;
    PlaylistTreeNode& operator=(const PlaylistTreeNode&) = delete;
    ~PlaylistTreeNode() { clearChildren(); }

    std::uint32_t kind() const { return kind_; }
    bool isPlaylist() const { return kind_ == kListNodePlaylist; }
    const HV::KRN::WString& name() const { return name_; }
    PlaylistTreeNode* parent() const { return parent_; }
    const ListRef& list() const { return list_; }
    void setList(ListRef list) { list_ = std::move(list); }
    const Children& children() const { return children_; }

    PlaylistTreeNode* child(const HV::KRN::WString& name) const {
        auto at = children_.find(name);
        return at == children_.end() ? nullptr : at->second.get();
    }

    // The new child; null when a child of that name exists (it is never
    // replaced, so its list and subtree stay).
    PlaylistTreeNode* addChild(std::uint32_t kind, const HV::KRN::WString& name) {
        auto made = children_.emplace(name, nullptr);
        if (!made.second) return nullptr;
        made.first->second = std::make_unique<PlaylistTreeNode>(this, kind, name);
        return made.first->second.get();
    }

    // False when there is no such child; otherwise the child and its subtree
    // are deleted and their lists released.
    bool removeChild(const HV::KRN::WString& name) {
        auto at = children_.find(name);
        if (at == children_.end()) return false;
        std::unique_ptr<PlaylistTreeNode> doomed = std::move(at->second);
        children_.erase(at);
        doomed->clearChildren();
        return true;
    }

    // Releases this node's list and deletes every child. Works through a
    // list rather than recursion, so a deep tree cannot exhaust the stack.
    void clearChildren() {
        list_.reset();
        std::vector<std::unique_ptr<PlaylistTreeNode>> doomed;
        for (auto& entry : children_) doomed.push_back(std::move(entry.second));
        children_.clear();
        while (!doomed.empty()) {
            std::unique_ptr<PlaylistTreeNode> node = std::move(doomed.back());
            doomed.pop_back();
            for (auto& entry : node->children_) doomed.push_back(std::move(entry.second));
            node->children_.clear();
            node->list_.reset();
        }
    }

    // The full path; empty for the root.
    HV::KRN::WString path() const {
        std::vector<const PlaylistTreeNode*> chain;
        for (const PlaylistTreeNode* node = this; node->parent_ != nullptr; node = node->parent_)
            chain.push_back(node);
        HV::KRN::WString result;
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            if (at != chain.rbegin()) result += kPlaylistPathSeparator;
            result += (*at)->name_;
        }
        return result;
    }

private:
    std::uint32_t kind_;
    HV::KRN::WString name_;
    ListRef list_;
    PlaylistTreeNode* parent_;
    Children children_;
};

// The manager's tree, its path map and its tree lock. Every operation takes
// the lock (recursive), so the manager may hold it around several calls.
template <class List>
class PlaylistTree {
public:
    using Node = PlaylistTreeNode<List>;
    using ListRef = HV::KRN::RefPtr<List>;
    using PathMap = std::map<HV::KRN::WString, Node*>;

    // The calling thread becomes the owner.
    PlaylistTree() : root_(nullptr, kListNodeFolder, HV::KRN::WString(kPlaylistRootName)),
                     owner_(HV::KRN::ThreadId::current()) {
        treeLock_.create();
    }
    PlaylistTree(const PlaylistTree&) = delete;
    PlaylistTree& operator=(const PlaylistTree&) = delete;

    HV::KRN::CriticalSection& lock() { return treeLock_; }
    void setOwnerThread(const HV::KRN::ThreadId& owner) { owner_ = owner; }
    const HV::KRN::ThreadId& ownerThread() const { return owner_; }

    // For walks (the collection writer): hold lock() meanwhile.
    const Node& root() const { return root_; }
    Node& root() { return root_; }
    const PathMap& pathMap() const { return pathMap_; }

    // Adds the missing nodes of a normalised path: folders for every segment
    // but the last, `kind` for the last. Existing nodes are entered whatever
    // their kind. Null for an empty path.
    Node* ensureNodePath(std::uint32_t kind, const HV::KRN::WString& path) {
        if (path.empty()) return nullptr;
        HV::KRN::CriticalSectionLock hold(treeLock_);
        Node* node = &root_;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = path.find(kPlaylistPathSeparator, start);
            const bool last = end == HV::KRN::WString::npos;
            const HV::KRN::WString segment = path.substr(start, last ? HV::KRN::WString::npos : end - start);
            Node* next = node->child(segment);
            if (next == nullptr) {
                next = node->addChild(last ? kind : kListNodeFolder, segment);
                // A new node adds its own path (the segments so far, as
                // joinPlaylistPath joins them); no other node's path changes,
                // so the map keeps holding exactly the nodes below the root
                // without being rebuilt.
                pathMap_.emplace(path.substr(0, end), next);
            }
            node = next;
            if (last) break;
            start = end + 1;
        }
        return node;
    }

    Node* findNode(const HV::KRN::WString& path) {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        auto at = pathMap_.find(normalisePlaylistPath(path));
        return at == pathMap_.end() ? nullptr : at->second;
    }

    // A new reference to the list at the path; null for a folder or an
    // unknown path.
    ListRef listAtPath(const HV::KRN::WString& path) {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        Node* node = findNode(path);
        return node == nullptr ? ListRef() : node->list();
    }

    // A copy of the playlist at the path, named as it; null when there is
    // no list there.
    ListRef copyListAtPath(const HV::KRN::WString& path) {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        ListRef list = listAtPath(path);
        return list ? ListRef(list->cloneMarked(false)) : ListRef();
    }

    // make() gives the new list (null when it cannot be made). Null for an
    // empty path (reported), a path the map holds, or a node that already
    // holds a list: an existing playlist is never replaced.
    template <class Make>
    ListRef createList(const HV::KRN::WString& path, Make&& make) {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        const HV::KRN::WString normalised = normalisePlaylistPath(path);
        if (!managerCheck(!normalised.empty(), kCheckEmptyListPath)) return ListRef();
        if (pathMap_.count(normalised) != 0) return ListRef();
        Node* node = ensureNodePath(kListNodePlaylist, normalised);
        if (node == nullptr || node->list()) return ListRef();
        ListRef list = make();
        if (!list) return ListRef();
        list->setName(normalised);
        node->setList(list);
        return list;
    }

    // Owner thread only (reported otherwise). False for an empty or
    // existing path.
    bool createFolder(const HV::KRN::WString& path) {
        if (!managerCheck(HV::KRN::ThreadId::current() == owner_, kCheckForeignCreateFolder)) return false;
        HV::KRN::CriticalSectionLock hold(treeLock_);
        const HV::KRN::WString normalised = normalisePlaylistPath(path);
        if (normalised.empty() || pathMap_.count(normalised) != 0) return false;
        return ensureNodePath(kListNodeFolder, normalised) != nullptr;
    }

    // Removes a playlist with everything below it. Folders are never
    // removed; an unknown path gives false.
    bool removeList(const HV::KRN::WString& path) {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        Node* node = findNode(path);
        if (node == nullptr || !node->isPlaylist()) return false;
        if (Node* parent = node->parent()) parent->removeChild(node->name());
        rebuildPathMap();
        return true;
    }

    // The owner-thread step of a list commit. The path always goes into
    // changedPaths; when the map holds it and the committed list is not the
    // node's own, the node's list takes the committed list's entries. True
    // when the map holds the path (the manager then raises its changed flag).
    bool applyListCommit(const HV::KRN::WString& path, const ListRef& list,
                         std::set<HV::KRN::WString>& changedPaths) {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        bool held = false;
        auto at = pathMap_.find(path);
        if (at != pathMap_.end()) {
            held = true;
            const ListRef& target = at->second->list();
            if (list && target && list.get() != target.get()) list->copyTo(target, false);
        }
        changedPaths.insert(path);
        return held;
    }

    // Records every node below the root under its path, whatever the kind of
    // its parent (a playlist may have children), and renames each playlist's
    // list to its path.
    void rebuildPathMap() {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        pathMap_.clear();
        std::vector<std::pair<Node*, HV::KRN::WString>> pending{{&root_, HV::KRN::WString()}};
        while (!pending.empty()) {
            std::pair<Node*, HV::KRN::WString> item = std::move(pending.back());
            pending.pop_back();
            Node* node = item.first;
            if (node != &root_ && node->isPlaylist() && node->list()) node->list()->setName(item.second);
            for (auto& entry : node->children()) {
                HV::KRN::WString childPath = joinPlaylistPath(item.second, entry.first, node == &root_);
                pathMap_.emplace(childPath, entry.second.get());
                pending.emplace_back(entry.second.get(), std::move(childPath));
            }
        }
    }

    // Calls f(path, node) for every node below the root, in path order.
    template <class F>
    void forEachNode(F&& f) {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        for (auto& entry : pathMap_) f(entry.first, *entry.second);
    }

    // Back to the root alone (the manager's reset).
    void clear() {
        HV::KRN::CriticalSectionLock hold(treeLock_);
        pathMap_.clear();
        root_.clearChildren();
    }

private:
    HV::KRN::CriticalSection treeLock_;
    Node root_;
    PathMap pathMap_;
    HV::KRN::ThreadId owner_;
};

}  // namespace HV::DB
