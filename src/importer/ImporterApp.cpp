#include "importer/ImporterApp.h"

#include "Base/Database/AnalysisSideFiles.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentFileTypes.h"
#include "Base/Database/PathRegistry.h"
#include "Base/Database/VolumeNameMaps.h"
#include "Base/Utils/RefCount.h"
#include "collection-file/SvlDocument.h"
#include "coverart/CoverArtManager.h"
#include "krn/FileSystem.h"
#include "krn/LibraryInit.h"
#include "krn/Logger.h"
#include "platform/Folders.h"
#include "solm/MetadataContainer.h"
#include "tags/formats/TagDispatcher.h"
#include "vui/Socket.h"
#include "xml/XmlInit.h"

namespace HV::Importer {

namespace FTR = KRN::FileTypeRegistry;
using KRN::FileName;

namespace {

const char16_t kTempFolderName[] = u"Temp";
const char16_t kCoverArtFolderName[] = u"Temp_";
const char16_t kTrackGroupName[] = u"Serato Tracks";
const char16_t kCrateGroupName[] = u"Serato Crates";
const char16_t kCrateTypeName[] = u"Serato Crate File";
const char16_t kCrateExtension[] = u"crate";

// The table's audio types that Serato tracks may have, in member order.
// FLAC, Windows Media Audio and CD audio are left out: no run imports them.
constexpr int kTrackSlots[] = {DB::ContentFileTypes::kSlotMp3, DB::ContentFileTypes::kSlotWav,
                               DB::ContentFileTypes::kSlotAiff, DB::ContentFileTypes::kSlotMp4,
                               DB::ContentFileTypes::kSlotOgg};

// The folder name inside parent's directory, as a directory name, made on
// disk (one level; an existing folder counts).
bool makeWorkingFolder(const FileName& parent, const char16_t* name, FileName& out) {
    out.clear();
    if (!out.setDirectory(parent.getDirectory(true) + name, true)) return false;
    return KRN::createDirectory(out);
}

}  // namespace

ImporterApp::ImporterApp(ConsoleStreams console) : console_(console) {}

ImporterApp::~ImporterApp() {
    manager = DB::ContentCollectionMgrRef();
    // Tracks must not reach tag formats that go with this object.
    if (tagAccess_ && DB::ContentEntryTrack::tagAccess() == tagAccess_.get()) DB::ContentEntryTrack::setTagAccess(nullptr);
}

bool ImporterApp::init() {
    // No resource module and no language code: no string table is loaded.
    KRN::setLanguage(nullptr, nullptr);
    if (!KRN::Init_KRN(0, u"", KRN::kKrnVersion, KRN::kKrnBuild)) return false;
    XML::Init_XML(XML::kXmlVersion, XML::kXmlBuild);

    fileTypes_ = std::make_unique<DB::ContentFileTypes>();
    fileTypes_->registerAll();

    registrationMark = FTR::beginRegistration();
    trackGroup = FTR::addGroup(kTrackGroupName, kTrackGroupName);
    for (const int slot : kTrackSlots) FTR::addTypeToGroup(fileTypes_->type(slot), trackGroup);
    crateGroup = FTR::addGroup(kCrateGroupName, kCrateGroupName);
    FTR::addTypeInGroup(kCrateTypeName, kCrateTypeName, kCrateExtension, 0, crateGroup);
    FTR::endRegistration(registrationMark);

    DB::createGlobalReadWriteLock();
    DB::ContentEntryTrack::initTagFieldMask();
    KRN::RefCount::startDelectObjectsThread();
    DB::buildMetadataSchema();
    DB::PathRegistry::instance().init();
    started_ = true;

    // One private folder per run holds both working folders, so nothing of
    // another program or another run is ever reused or deleted.
    FileName temporary;
    if (!KRN::getTempFolder(temporary)) return false;
    if (!makeWorkingFolder(temporary, kTempFolderName, tempFolder)) return false;
    if (!makeWorkingFolder(temporary, kCoverArtFolderName, coverArtFolder)) return false;

    // Without them the run goes on: no side files, pictures kept in memory.
    DB::AnalysisFileStore::createStripesFolder(tempFolder);
    DB::AnalysisFileStore::createTransientsFolder(tempFolder);
    DB::CoverArtManager* const store = DB::CoverArtManager::create();
    if (store != nullptr) store->init(coverArtFolder);
    tagAccess_ = std::make_unique<DB::AudioFileTagAccess>(store);
    DB::ContentEntryTrack::setTagAccess(tagAccess_.get());

    manager = DB::ContentCollectionMgr::create();
    manager->setCollectionFileWriter(SvlSax::collectionFileWriter());
    // The runs read and write every track's tags themselves.
    manager->setRunTagJobsOnCommit(false);
    manager->setCheckFileOnInsert(false);
    manager->setCollectionListOpen(false);

    // Its outcome is never awaited: without a listener the run is simply
    // never cancelled.
    connectCancelChannel();
    return true;
}

bool ImporterApp::shutdown() {
    closeCancelChannel();

    if (manager) {
        manager->clearAll();
        manager->reset(false);
        manager = DB::ContentCollectionMgrRef();
    }
    DB::ContentEntryTrack::setTagAccess(nullptr);
    tagAccess_.reset();
    DB::CoverArtManager::destroy();

    KRN::deleteFolderTree(tempFolder);
    KRN::deleteFolderTree(coverArtFolder);
    DB::AnalysisFileStore::clearFolders();
    // The private folder that held them goes as well, and only it.
    PAL::removePrivateTempFolder();

    if (started_) {
        // Entries, lists and the manager die on the deletion thread; they may
        // still use the path registry and the locks, so every queued object
        // is gone before those are taken down.
        KRN::RefCount::stopDelectObjectsThread();
        KRN::RefCount::deleteQueuedObjects(false);

        DB::PathRegistry::instance().shutdown();
        DB::PathRegistry::destroyInstance();
        DB::clearMetadataSchema();
        DB::ContentEntryTrack::tagLock().destroy();
        DB::deleteGlobalReadWriteLock();
        started_ = false;
    }

    // The two batches go last first: the importer's, then the table's.
    FTR::unregister(registrationMark);
    registrationMark = KRN::RegistrationMark();
    trackGroup = nullptr;
    crateGroup = nullptr;
    fileTypes_.reset();

    KRN::Logger::close();
    XML::Exit_XML();
    KRN::Exit_KRN();
    return true;
}

}  // namespace HV::Importer
