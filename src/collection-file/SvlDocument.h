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
#include "krn/FileName.h"
#include "krn/WString.h"

namespace SvlSax {

// The head's company text: a neutral placeholder host of our own.
extern const HV::KRN::WString kCompanyText;

// "SVL": VERSION, then HEAD, MUSICFOLDERS, COLLECTION and PLAYLISTS, each
// made, written and dropped in turn. The base folder is the folder of the
// file being written; it is handed on to the collection node.
class SvlRootNode : public SaxNodeWrite {
public:
    SvlRootNode(HV::DB::ContentCollectionMgrRef manager, HV::KRN::FileName baseFolder, std::int32_t version)
        : manager_(std::move(manager)), baseFolder_(std::move(baseFolder)), version_(version) {}
    const HV::KRN::WString& elementName() const override { return name_; }
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;

private:
    HV::KRN::WString name_ = u"SVL";
    HV::DB::ContentCollectionMgrRef manager_;
    HV::KRN::FileName baseFolder_;
    std::int32_t version_;
};

// "HEAD": COMPANY, PROGRAM, both always.
class HeadNode : public SaxNodeWrite {
public:
    HeadNode(HV::KRN::WString company, HV::KRN::WString program)
        : company_(std::move(company)), program_(std::move(program)) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;

private:
    HV::KRN::WString company_;
    HV::KRN::WString program_;
};

// "MUSICFOLDERS": one "MUSICFOLDER" (DIR, the path as held) per music
// folder of the collection, in list order.
class MusicFoldersWrapper : public SaxNodeWrite {
public:
    // The collection lives as long as its manager, which the root holds.
    explicit MusicFoldersWrapper(const HV::DB::ContentCollection& collection) : collection_(collection) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;

    class FolderWriteNode : public SaxNodeWrite {
    public:
        explicit FolderWriteNode(const HV::KRN::FileName& folder) : folder_(folder) {}
        const HV::KRN::WString& elementName() const override;
        void writeAttributes(SaxNodeAttributes& attributes) override;

    private:
        const HV::KRN::FileName& folder_;
    };

private:
    const HV::DB::ContentCollection& collection_;
};

// "COLLECTION": ENTRIES, then one "ENTRY" per track of the collection in
// ascending key order. An entry that is not a track is skipped and not
// counted. After each entry the listeners hear the progress (in kWritePhase)
// when it has grown by more than half a percent since the last report.
class ContentListWrapper : public SaxNodeWrite {
public:
    ContentListWrapper(HV::DB::ContentCollectionMgrRef manager, HV::KRN::FileName baseFolder,
                       std::int32_t version, bool stampOnCommit)
        : baseFolder_(std::move(baseFolder)), manager_(std::move(manager)), version_(version),
          stampOnCommit_(stampOnCommit) {}
    const HV::KRN::WString& elementName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    void writeChildren(SaxWriter& writer) override;

    // The phase the listeners are told while the collection is written.
    static constexpr std::int32_t kWritePhase = 1;
    // Progress is reported once it has grown by more than this many percent.
    static constexpr float kReportStep = 0.5f;

private:
    std::int32_t countTracks() const;
    void reportProgress();

    HV::KRN::FileName baseFolder_;
    HV::DB::ContentCollectionMgrRef manager_;
    std::int32_t version_;
    bool stampOnCommit_;
    std::int32_t done_ = 0;
    std::int32_t total_ = 0;
    float lastReported_ = 0.0f;
};

// Writes the manager's model as the collection file `file` (version 14 from
// the manager's write). The previous file stays until the new one is
// complete. True on a complete write; an exception from a node passes on to
// the manager's write, which reports it as a failure.
bool writeCollectionFile(HV::DB::ContentCollectionMgr& manager, const HV::KRN::FileName& file,
                         const HV::KRN::FileName& folder, std::int32_t version);

// writeCollectionFile as the manager takes it:
//   manager->setCollectionFileWriter(SvlSax::collectionFileWriter());
HV::DB::ContentCollectionMgr::CollectionFileWriter collectionFileWriter();

}  // namespace SvlSax
