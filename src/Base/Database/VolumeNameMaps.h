// The collection model's volume-name maps: between the volume part of a path
// and the volume id text a track stores. One process-wide lock guards them,
// made at start-up and deleted at shutdown. Nothing in this program adds a
// record (Linux has no drive letters), so every look-up finds nothing; the
// maps keep their interface for the track's location setter.
#pragma once

#include "krn/ReadWriteLock.h"
#include "krn/WString.h"

namespace HV::DB {

// Not the base library's HV::KRN::VolumeRecord (a drive with its kind).
struct VolumeRecord {
    KRN::WString volume;    // the volume part of a path, as FileName splits it
    KRN::WString volumeId;  // the volume id text a track stores
};

// Start-up: makes the volume lock (once; a second call keeps the first).
void createGlobalReadWriteLock();
// Shutdown: deletes the volume lock and forgets it. No look-up may run then.
void deleteGlobalReadWriteLock();
// The volume lock, or null outside start-up and shutdown.
KRN::ReadWriteLock* globalReadWriteLock();

// True, with the record copied out, when the key is in its map; false and
// out untouched otherwise, also while there is no volume lock. Keys compare
// code unit by code unit.
bool findVolumeRecordByVolume(const KRN::WString& volume, VolumeRecord& out);
bool findVolumeRecordById(const KRN::WString& volumeId, VolumeRecord& out);

// The one way to change the maps: under the exclusive lock, both maps and the
// records together. False (nothing changed) without a lock, or when the volume
// or the id is already mapped. The program itself never calls these.
bool addVolumeRecord(const VolumeRecord& record);
void clearVolumeRecords();

}  // namespace HV::DB
