/*
 * Keeps the program's registered file types and groups in two slot-indexed tables, together with
 * the registry mark of their batch. registerAll opens one batch, fills the slots through the add
 * helpers, closes the batch with the same mark and passes the stripe-file type to
 * AnalysisFileStore; the destructor undoes both steps. The constructor publishes the object
 * through a process-wide pointer that instance returns, and the destructor clears that pointer
 * only if it still points here. type and group check the slot range before reading the tables.
 */
#include "Base/Database/ContentFileTypes.h"

#include "Base/Database/AnalysisSideFiles.h"

namespace HV::DB {

namespace FTR = HV::KRN::FileTypeRegistry;
using HV::KRN::FileType;
using HV::KRN::FileTypeGroup;

namespace {

// Set by each constructor, so a second table replaces the first; the first table's destructor then
// leaves the pointer alone.
ContentFileTypes* g_instance = nullptr;

// kSlotDrop (3) is the lowest valid slot. Indices 0-2 exist in the arrays but count as outside, so
// type(0) and group(0) return null.
bool isSlot(int slot) { return slot >= ContentFileTypes::kSlotDrop && slot < ContentFileTypes::kSlotCount; }

}  // namespace

ContentFileTypes::ContentFileTypes() { g_instance = this; }

ContentFileTypes::~ContentFileTypes() {
    // The side-file type is cleared only while it is still this table's non-null stripe type, so a
    // type set by someone else later is left in place.
    if (AnalysisFileStore::sideFileType() == types_[kSlotStripeFile] && types_[kSlotStripeFile] != nullptr) {
        AnalysisFileStore::setSideFileType(nullptr);
    }
    // The registry ignores a mark that is not its last batch, or none.
    FTR::unregister(mark_);
    if (g_instance == this) g_instance = nullptr;
}

ContentFileTypes* ContentFileTypes::instance() { return g_instance; }

FileType* ContentFileTypes::type(int slot) const {
    return isSlot(slot) ? types_[static_cast<std::size_t>(slot)] : nullptr;
}

FileTypeGroup* ContentFileTypes::group(int slot) const {
    return isSlot(slot) ? groups_[static_cast<std::size_t>(slot)] : nullptr;
}

// The registry keeps no four-character type code, so none is given.
FileType* ContentFileTypes::addTypeInGroup(int slot, const char16_t* singular, const char16_t* plural,
                                           const char16_t* extension, int groupSlot) {
    // The slot stores whatever the registry returns, null included. groupSlot must be a group slot
    // filled earlier in registerAll; an empty group slot hands null to the registry.
    FileType* t = FTR::addTypeInGroup(singular, plural, extension, 0, groups_[static_cast<std::size_t>(groupSlot)]);
    types_[static_cast<std::size_t>(slot)] = t;
    return t;
}

FileType* ContentFileTypes::addType(int slot, const char16_t* singular, const char16_t* plural,
                                    const char16_t* extension) {
    FileType* t = FTR::addType(singular, plural, extension, 0);
    types_[static_cast<std::size_t>(slot)] = t;
    return t;
}

FileTypeGroup* ContentFileTypes::addGroup(int slot, const char16_t* singular, const char16_t* plural) {
    FileTypeGroup* g = FTR::addGroup(singular, plural);
    groups_[static_cast<std::size_t>(slot)] = g;
    return g;
}

bool ContentFileTypes::registerAll() {
    // A second batch would orphan the first: its mark would be lost.
    if (mark_.level >= 0) return true;
    mark_ = FTR::beginRegistration();
    // Refused (registry not started, or another batch open): adding anyway
    // would put these types into someone else's batch.
    if (mark_.level < 0) return true;

    addGroup(kSlotPictures, u"Pictures", u"Pictures");
    addTypeInGroup(kSlotJpg, u"JPG Picture", u"JPG Picture", u"jpg", kSlotPictures);
    addTypeInGroup(kSlotJpeg, u"JPEG Picture", u"JPEG Picture", u"jpeg", kSlotPictures);
    addTypeInGroup(kSlotPng, u"PNG Picture", u"PNG Picture", u"png", kSlotPictures);

    addGroup(kSlotTracks, u"Track", u"Tracks");
    addTypeInGroup(kSlotMp3, u"MPEG Audio Layer 3", u"MPEG Audio Layer 3", u"mp3", kSlotTracks);
    FTR::addExtension(u"M4A", addTypeInGroup(kSlotMp4, u"MPEG AAC", u"MPEG4 AAC", u"mp4", kSlotTracks));
    // The base library's own types; their extensions are not registered again,
    // which would make them ambiguous.
    types_[kSlotAiff] = FTR::builtinType(HV::KRN::kFileTypeAiff);
    FTR::addTypeToGroup(types_[kSlotAiff], groups_[kSlotTracks]);
    types_[kSlotWav] = FTR::builtinType(HV::KRN::kFileTypeWav);
    FTR::addTypeToGroup(types_[kSlotWav], groups_[kSlotTracks]);
    addTypeInGroup(kSlotWma, u"Windows Media Audio", u"Windows Media Audio", u"wma", kSlotTracks);
    addTypeInGroup(kSlotFlac, u"FLAC Free Lossless Audio Codec", u"FLAC", u"flac", kSlotTracks);
    addTypeInGroup(kSlotOgg, u"Ogg Vorbis", u"Ogg Vorbis", u"ogg", kSlotTracks);
    addTypeInGroup(kSlotCda, u"CDA CD Audio", u"CDA CD Audio", u"cda", kSlotTracks);

    addGroup(kSlotPlaylists, u"Playlist", u"Playlists");
    addTypeInGroup(kSlotSvl, u"SVL Solvane Playlist", u"SVL Solvane Playlists", u"svl", kSlotPlaylists);
    addTypeInGroup(kSlotM3u, u"M3U Playlist", u"M3U Playlists", u"m3u", kSlotPlaylists);
    // SVL and SVZ each sit in Playlists and also in a group of their own.
    addGroup(kSlotSvlGroup, u"SVL Solvane Playlist", u"SVL Solvane Playlists");
    FTR::addTypeToGroup(types_[kSlotSvl], groups_[kSlotSvlGroup]);
    addTypeInGroup(kSlotSvz, u"SVZ Solvane Mix", u"SVZ Solvane Mixes", u"svz", kSlotPlaylists);
    addGroup(kSlotSvzGroup, u"SVZ Solvane Mix", u"SVZ Solvane Mixes");
    FTR::addTypeToGroup(types_[kSlotSvz], groups_[kSlotSvzGroup]);

    addGroup(kSlotSvtGroup, u"SVT Solvane Controller Setting", u"SVT Solvane Controller Settings");
    addTypeInGroup(kSlotSvt, u"SVT Solvane Controller Setting", u"SVT Solvane Controller Settings", u"svt",
                   kSlotSvtGroup);

    // These five types join no group here.
    addType(kSlotStripeFile, u"STR Solvane Stripe File", u"STR Solvane Stripe Files", u"str");
    addType(kSlotLog, u"Solvane Log File", u"Solvane Log Files", u"log");
    addType(kSlotHtml, u"HTML File", u"HTML Files", u"html");
    addType(kSlotSwf, u"SWF File", u"SWF Files", u"swf");
    addType(kSlotXml, u"XML File", u"XML Files", u"xml");

    addGroup(kSlotSvhGroup, u"Solvane Settings Information", u"Solvane Settings Information");
    addTypeInGroup(kSlotSvh, u"Solvane Settings Information", u"Solvane Settings Information", u"svh",
                   kSlotSvhGroup);

    // Drop receives every member of Tracks, the built-in AIFF and WAV types among them, and then
    // the built-in directory type.
    FileTypeGroup* drop = addGroup(kSlotDrop, u"Drop", u"Drop");
    if (drop != nullptr && groups_[kSlotTracks] != nullptr) {
        // A copy: the members are added to another group while walking.
        const std::vector<FileType*> tracks = groups_[kSlotTracks]->members;
        for (FileType* member : tracks) FTR::addTypeToGroup(member, drop);
    }
    FTR::addTypeToGroup(FTR::builtinType(HV::KRN::kFileTypeDirectory), drop);

    // The batch is closed with the mark that beginRegistration returned; the destructor later
    // hands that same mark to unregister.
    FTR::endRegistration(mark_);

    // The analysis side files carry the stripe-file type.
    if (types_[kSlotStripeFile] != nullptr) AnalysisFileStore::setSideFileType(types_[kSlotStripeFile]);
    return true;
}

}  // namespace HV::DB
