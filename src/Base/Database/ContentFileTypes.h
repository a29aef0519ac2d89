// The program's own file types and groups, registered at start-up in one
// batch beside the base library's built-in ones: the audio formats whose tags
// it handles, its playlist and settings formats, pictures and a few more.
// Other code finds a type or group by its slot number: the tag dispatcher
// picks a file's tag class by the audio slots, the runs name their output
// files by the playlist slot.
#pragma once

#include <array>
#include <cstdint>

#include "krn/FileTypeRegistry.h"

namespace HV::DB {

class ContentFileTypes {
public:
    enum ESlot : int {
        kSlotDrop = 3,
        kSlotTracks = 4,
        kSlotMp3 = 5,
        kSlotMp4 = 6,
        kSlotWav = 7,              // the built-in WAV type
        kSlotWma = 8,
        kSlotAiff = 9,             // the built-in AIFF type
        kSlotFlac = 10,
        kSlotOgg = 11,
        kSlotCda = 12,
        kSlotPlaylists = 13,
        kSlotSvl = 14,
        kSlotM3u = 15,
        kSlotSvlGroup = 16,
        kSlotSvz = 17,
        kSlotSvzGroup = 18,
        kSlotSvt = 19,
        kSlotSvtGroup = 20,
        kSlotStripeFile = 21,
        kSlotLog = 22,
        kSlotHtml = 23,
        kSlotSwf = 24,
        kSlotXml = 25,
        kSlotSvh = 26,
        kSlotSvhGroup = 27,
        kSlotJpeg = 28,
        kSlotJpg = 29,
        kSlotPng = 30,
        kSlotPictures = 31,
        kSlotCount = 32
    };

    // Mark {-1, -1, -1}, every slot empty; becomes the process-wide instance.
    ContentFileTypes();
    // Undoes the table's batch (when it is the registry's last) and clears
    // the process-wide instance.
    ~ContentFileTypes();
    ContentFileTypes(const ContentFileTypes&) = delete;
    ContentFileTypes& operator=(const ContentFileTypes&) = delete;

    // Registers every type and group in one batch and hands the stripe-file
    // type to the analysis side files. Calls the registry refuses (not
    // started, another batch open) leave their slots empty; an empty slot
    // matches no file. A second call changes nothing. Always true.
    bool registerAll();

    const HV::KRN::RegistrationMark& mark() const { return mark_; }
    // The type or group in a slot; null for an empty slot, a slot of the other
    // kind or a number outside kSlotDrop to kSlotPictures.
    HV::KRN::FileType* type(int slot) const;
    HV::KRN::FileTypeGroup* group(int slot) const;

    // Null before start-up and after shutdown.
    static ContentFileTypes* instance();

private:
    HV::KRN::FileType* addTypeInGroup(int slot, const char16_t* singular, const char16_t* plural,
                                      const char16_t* extension, int groupSlot);
    HV::KRN::FileType* addType(int slot, const char16_t* singular, const char16_t* plural,
                               const char16_t* extension);
    HV::KRN::FileTypeGroup* addGroup(int slot, const char16_t* singular, const char16_t* plural);

    HV::KRN::RegistrationMark mark_;
    std::array<HV::KRN::FileType*, kSlotCount> types_{};
    std::array<HV::KRN::FileTypeGroup*, kSlotCount> groups_{};
};

}  // namespace HV::DB
