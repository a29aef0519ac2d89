// The collection file as a whole: "SVL" (VERSION) holding "HEAD" (COMPANY,
// PROGRAM), "MUSICFOLDERS", "COLLECTION" (one "ENTRY" per track, in key
// order) and "PLAYLISTS" (the playlist tree).
//
// The nodes walk the manager's model as it is; the manager's write holds its
// collection and tree locks meanwhile. Only the progress report takes a lock
// of its own: the callback sink's, around each notification.
#pragma once

#include <cstdint>
#include <utility>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "collection-file/SaxNode.h"
#include "collection-file/SaxReader.h"
#include "krn/FileName.h"
#include "krn/Sync.h"
#include "krn/WString.h"

namespace SvlSax {

// The head's company text: a neutral placeholder host of our own.
extern const HV::KRN::WString kCompanyText;

// "SVL": VERSION, then HEAD, MUSICFOLDERS, COLLECTION and PLAYLISTS, each
// made, written and dropped in turn. The base folder is the folder of the
// file being written; it is handed on to the collection node.
//
// Read side: the caller keeps the root (endElement leaves it alone). VERSION
// is required and at most kNewestVersion; every node below gets the version
// read here. The known children get their read nodes ("HEAD",
// "MUSICFOLDERS", "COLLECTION", "PLAYLISTS" and the older "PLAYLIST"); any
// other child is skipped. The read tracks have their file name start as the
// base folder.
class SvlRootNode : public SaxNode {
public:
    static constexpr std::int32_t kNewestVersion = 14;

    SvlRootNode(HV::DB::ContentCollectionMgrRef manager, HV::KRN::FileName baseFolder, std::int32_t version)
        : manager_(std::move(manager)), baseFolder_(std::move(baseFolder)), version_(version) {}
    const HV::KRN::WString& elementName() const override { return name_; }
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;

    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;
    void endElement() override {}

    std::int32_t version() const { return version_; }
    // Every track read is given a BPM quality of 1.0 and committed with the
    // modification stamp. Off unless set before reading.
    bool stampOnCommit() const { return stampOnCommit_; }
    void setStampOnCommit(bool stamp) { stampOnCommit_ = stamp; }

private:
    HV::KRN::WString name_ = u"SVL";
    HV::DB::ContentCollectionMgrRef manager_;
    HV::KRN::FileName baseFolder_;
    std::int32_t version_;
    bool stampOnCommit_ = false;
};

// "HEAD": COMPANY, PROGRAM, both always. Nothing of it is read.
class HeadNode : public SaxNode {
public:
    HeadNode() = default;
    HeadNode(HV::KRN::WString company, HV::KRN::WString program)
        : company_(std::move(company)), program_(std::move(program)) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void readAttributes(SaxNodeAttributes& attributes) override;

private:
    HV::KRN::WString company_;
    HV::KRN::WString program_;
};

// "MUSICFOLDERS": one "MUSICFOLDER" (DIR, the path as held) per music
// folder of the collection, in list order. Read: each child, whatever its
// name, adds its DIR to the collection's music folders.
class MusicFoldersWrapper : public SaxNode {
public:
    explicit MusicFoldersWrapper(HV::DB::ContentCollectionMgrRef manager) : manager_(std::move(manager)) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;

    class FolderWriteNode : public SaxNodeWrite {
    public:
        explicit FolderWriteNode(const HV::KRN::FileName& folder) : folder_(folder) {}
        const HV::KRN::WString& elementName() const override;
        void writeAttributes(SaxNodeAttributes& attributes) override;

    private:
        const HV::KRN::FileName& folder_;
    };

    // DIR is required: std::runtime_error("missing dir attribute in musicfolder").
    class FolderReadNode : public SaxNodeRead {
    public:
        explicit FolderReadNode(HV::DB::ContentCollectionMgrRef manager) : manager_(std::move(manager)) {}
        const HV::KRN::WString& elementName() const override;
        void readAttributes(SaxNodeAttributes& attributes) override;

    private:
        HV::DB::ContentCollectionMgrRef manager_;
    };

private:
    HV::DB::ContentCollectionMgrRef manager_;
};

// "COLLECTION": ENTRIES, then one "ENTRY" per track of the collection in
// ascending key order. An entry that is not a track is skipped and not
// counted. After each entry the listeners hear the progress (in kWritePhase)
// when it has grown by more than half a percent since the last report.
//
// Read side: the element is one commit bracket, opened by readAttributes and
// closed by endElement. Every child, whatever its name, is a track entry;
// when ENTRIES gave a total, the listeners hear the progress (in kReadPhase)
// as each entry starts, by the same rule as when writing.
class ContentListWrapper : public SaxNode {
public:
    ContentListWrapper(HV::DB::ContentCollectionMgrRef manager, HV::KRN::FileName baseFolder,
                       std::int32_t version, bool stampOnCommit)
        : baseFolder_(std::move(baseFolder)), manager_(std::move(manager)), version_(version),
          stampOnCommit_(stampOnCommit) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    SaxNodeRead* createChild(const HV::KRN::WString& name) override;
    void endElement() override;

    // The phases the listeners are told while the collection is written
    // and read.
    static constexpr std::int32_t kWritePhase = 1;
    static constexpr std::int32_t kReadPhase = 0;
    // Progress is reported once it has grown by more than this many percent.
    static constexpr float kReportStep = 0.5f;

private:
    std::int32_t countTracks() const;
    void reportProgress(std::int32_t phase);

    HV::KRN::FileName baseFolder_;
    HV::DB::ContentCollectionMgrRef manager_;
    std::int32_t version_;
    bool stampOnCommit_;
    std::int32_t done_ = 0;
    std::int32_t total_ = 0;
    float lastReported_ = 0.0f;
    // The read's commit bracket.
    HV::KRN::AtomicValue pending_;
};

// Writes the manager's model as the collection file `file` (version 14 from
// the manager's write). The previous file stays until the new one is
// complete. True on a complete write; an exception from a node passes on to
// the manager's write, which reports it as a failure.
bool writeCollectionFile(HV::DB::ContentCollectionMgr& manager, const HV::KRN::FileName& file,
                         const HV::KRN::FileName& folder, std::int32_t version);

// Reads the collection file `file` into the manager: its music folders, its
// tracks (committed in one bracket) and its playlist tree. Run it on the
// manager's owner thread. A file that stops early keeps in the manager what
// was read before the fault; the result says what the fault was.
SaxSerializationHelper::SaxReadResult readCollectionFile(HV::DB::ContentCollectionMgr& manager,
                                                         const HV::KRN::FileName& file);

// writeCollectionFile as the manager takes it:
//   manager->setCollectionFileWriter(SvlSax::collectionFileWriter());
HV::DB::ContentCollectionMgr::CollectionFileWriter collectionFileWriter();

}  // namespace SvlSax
