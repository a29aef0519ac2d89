/*
 * Makes entries of both kinds and gives them their shared behaviour: an entry's key is its
 * location index, an id of the process-wide path registry, and its file name is looked up from
 * that id rather than stored. Cloning goes through the factory and then the virtual copyTo, so
 * each kind copies its own fields after the base has copied both location indices. A folder keeps
 * its own FileName and registers its path to obtain its index.
 */
#include "Base/Database/ContentEntry.h"

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/PathRegistry.h"

namespace HV::DB {

using HV::KRN::FileName;
using HV::KRN::WString;

ContentEntryRef createContentEntry(EContentEntryTypes type, const FileName& fileName, void* host,
                                   ContentCollection* collection) {
    ContentEntry* entry = nullptr;
    switch (type) {
        case kContentEntryTrack:
            entry = new ContentEntryTrack(collection, host, fileName);
            break;
        case kContentEntryDir:
            entry = new ContentEntryDir(collection, host);
            break;
        default:
            return ContentEntryRef();
    }
    // The RefPtr takes the first reference (addRef(true)) and is its only holder.
    return ContentEntryRef(entry);
}

WString primaryKeyTypeName(std::int32_t type) {
    return type == kContentEntryTrack ? WString(u"TRACK") : WString(u"???");
}

ContentEntry::~ContentEntry() = default;

ContentEntryRef ContentEntry::clone() const {
    // The copy starts with an empty FileName; copyTo with onlyChanged false then fills every
    // field, the location included.
    ContentEntryRef copy = createContentEntry(getType(), FileName(), host_, collection_);
    if (!copy) return ContentEntryRef();
    // A failed copy drops the new entry, so callers get an empty pointer rather than a half-filled
    // entry.
    if (!copyTo(copy, false)) return ContentEntryRef();
    return copy;
}

bool ContentEntry::copyTo(const ContentEntryRef& target, bool /*onlyChanged*/) const {
    if (!target) return false;
    target->locationIndex_ = locationIndex_;
    target->committedLocationIndex_ = committedLocationIndex_;
    return true;
}

void ContentEntry::setLocationIndex(std::uint32_t index) { locationIndex_ = index; }

void ContentEntry::commitLocationIndex() { committedLocationIndex_ = locationIndex_; }

bool ContentEntry::equals(const ContentEntryRef& other) const {
    return other && other->getType() == getType() && other->locationIndex_ == locationIndex_;
}

const FileName& ContentEntry::getFileName() const {
    return PathRegistry::instance().pathById(locationIndex_);
}

WString ContentEntry::getPathText() const { return getFileName().path(); }

// --- ContentEntryDir ---

ContentEntryDir::~ContentEntryDir() = default;

bool ContentEntryDir::fromEntry(const ContentEntryRef& entry, HV::KRN::RefPtr<ContentEntryDir>& out) {
    if (!entry || entry->getType() != kContentEntryDir) return false;
    // A new counted reference to the same object; the cast holds because the type was checked just
    // above.
    out = HV::KRN::RefPtr<ContentEntryDir>(static_cast<ContentEntryDir*>(entry.get()));
    return true;
}

bool ContentEntryDir::copyTo(const ContentEntryRef& target, bool onlyChanged) const {
    if (!ContentEntry::copyTo(target, onlyChanged)) return false;
    HV::KRN::RefPtr<ContentEntryDir> dir;
    if (!fromEntry(target, dir)) return false;
    dir->setFileName(fileName_);
    return true;
}

bool ContentEntryDir::setFileName(const FileName& fileName) {
    // Compared by path text only, so the same path with other parts differing leaves the index and
    // the registry untouched.
    if (fileName.path() == fileName_.path()) return true;
    fileName_ = fileName;
    // Registered from the path text alone, so only the path decides the id.
    const FileName registered(fileName_.path());
    setLocationIndex(PathRegistry::instance().insert(registered));
    return true;
}

}  // namespace HV::DB
