/*
 * Reads and writes one cue as a CUE_V2 element, and keeps a track's cues in start order.
 * readAttributes fills the fields from the element's attributes and sends start and length through
 * the setters that ignore negative values; writeAttributes writes every field back. The list holds
 * cues by value. insert walks to the first cue with a later start and can then call assignHotcues,
 * which fills hot-cue slots that are still unset. at, replaceAt and removeAt share one bounds
 * check and return null or false outside the list.
 */
#include "Base/Database/ContentEntryTrackCue.h"

#include <bitset>
#include <stdexcept>

#include "xml/XmlConversions.h"

namespace HV::DB {

namespace {

const HV::KRN::WString kElementName = u"CUE_V2";

// readAttributes and writeAttributes share these names, so renaming a constant changes the reading
// side and the writing side together.
const HV::KRN::WString kAttrName = u"NAME";
const HV::KRN::WString kAttrDisplayOrder = u"DISPL_ORDER";
const HV::KRN::WString kAttrType = u"TYPE";
const HV::KRN::WString kAttrStart = u"START";
const HV::KRN::WString kAttrLength = u"LEN";
const HV::KRN::WString kAttrRepeats = u"REPEATS";
const HV::KRN::WString kAttrHotcue = u"HOTCUE";

}  // namespace

// Only the name is set here; every other field takes its in-class initializer.
ContentEntryTrackCue::ContentEntryTrackCue() : name_(u"Unnamed") {}

ContentEntryTrackCue::~ContentEntryTrackCue() = default;

bool ContentEntryTrackCue::equals(const ContentEntryTrackCue& other) const {
    return name_ == other.name_ && displayOrder_ == other.displayOrder_ && type_ == other.type_ &&
           start_ == other.start_ && length_ == other.length_ && repeats_ == other.repeats_ &&
           hotcue_ == other.hotcue_;
}

// The comparison is false for a NaN, so a NaN is ignored too.
void ContentEntryTrackCue::setStart(double value) {
    // Example: setStart(-0.5) leaves start_ unchanged, while -0.0 compares >= 0.0 and is stored.
    if (value >= 0.0) start_ = value;
}

void ContentEntryTrackCue::setLength(double value) {
    if (value >= 0.0) length_ = value;
}

const HV::KRN::WString& ContentEntryTrackCue::elementName() const { return kElementName; }

void ContentEntryTrackCue::readAttributes(SaxNodeAttributes& attributes) {
    // A missing name leaves the name as it was.
    if (!attributes.getAttribute(kAttrName, name_)) throw std::runtime_error("missing Name in ContentEntryTrackCue");
    // One buffer for all of the cue's numbers.
    HV::KRN::WString text;
    displayOrder_ = HV::XML::textToInt(
        requiredAttribute(attributes, kAttrDisplayOrder, "missing DisplayOrder in ContentEntryTrackCue", text));
    type_ = HV::XML::textToInt(requiredAttribute(attributes, kAttrType, "missing Type in ContentEntryTrackCue", text));
    // Start and length go through the setters, so a negative number in the file keeps the current
    // value (0 for a fresh cue) instead of being stored.
    setStart(HV::XML::textToDouble(
        requiredAttribute(attributes, kAttrStart, "missing StartPos in ContentEntryTrackCue", text)));
    setLength(HV::XML::textToDouble(
        requiredAttribute(attributes, kAttrLength, "missing Length in ContentEntryTrackCue", text)));
    repeats_ = HV::XML::textToInt(
        requiredAttribute(attributes, kAttrRepeats, "missing Repeats in ContentEntryTrackCue", text));
    // When HOTCUE is absent, hotcue_ keeps its current value, which is kNoHotcue for a fresh cue,
    // so a later assignHotcues can give it a slot.
    if (attributes.getAttribute(kAttrHotcue, text)) hotcue_ = HV::XML::textToInt(text);
}

void ContentEntryTrackCue::endElement() {}

void ContentEntryTrackCue::writeAttributes(SaxNodeAttributes& attributes) {
    // One buffer serves every number: each conversion is passed to setAttribute before the next
    // conversion refills it.
    HV::XML::TextValue value;
    attributes.setAttribute(kAttrName, name_);
    HV::XML::intToText(value, displayOrder_);
    attributes.setAttribute(kAttrDisplayOrder, value);
    HV::XML::intToText(value, type_);
    attributes.setAttribute(kAttrType, value);
    HV::XML::doubleToText(value, start_);
    attributes.setAttribute(kAttrStart, value);
    HV::XML::doubleToText(value, length_);
    attributes.setAttribute(kAttrLength, value);
    HV::XML::intToText(value, repeats_);
    attributes.setAttribute(kAttrRepeats, value);
    // HOTCUE is written even when it holds kNoHotcue.
    HV::XML::intToText(value, hotcue_);
    attributes.setAttribute(kAttrHotcue, value);
}

// Example: with starts [1.0, 2.0, 2.0, 3.0], inserting a cue at 2.0 walks past both 2.0 cues
// because neither is greater, stops at index 3, and returns 3.
std::int32_t ContentEntryTrackCueList::insert(const ContentEntryTrackCue& cue, bool withHotcues) {
    const double start = cue.getStart();
    std::size_t index = 0;
    while (index < cues_.size() && !(cues_[index].getStart() > start)) ++index;
    cues_.insert(cues_.begin() + static_cast<std::ptrdiff_t>(index), cue);
    if (withHotcues) assignHotcues();
    return static_cast<std::int32_t>(index);
}

// One pass over the held slots first keeps this linear however long the
// list is; slots handed out in the pass count as held for later cues.
void ContentEntryTrackCueList::assignHotcues() {
    // Only values 0-7 are recorded. A value such as 9 or -2 neither blocks a slot nor gets
    // replaced. Example: hotcues [-1, 0, -1, 2] become [1, 0, 3, 2].
    std::bitset<ContentEntryTrackCue::kHotcueSlots> held;
    for (const ContentEntryTrackCue& cue : cues_) {
        const std::int32_t slot = cue.getHotcue();
        if (slot >= 0 && slot < ContentEntryTrackCue::kHotcueSlots)
            held.set(static_cast<std::size_t>(slot));
    }
    for (ContentEntryTrackCue& cue : cues_) {
        // Once all eight slots are held, no later cue can get one, so the walk stops.
        if (held.all()) break;
        if (cue.getHotcue() != ContentEntryTrackCue::kNoHotcue) continue;
        std::size_t slot = 0;
        while (held.test(slot)) ++slot;
        held.set(slot);
        cue.setHotcue(static_cast<std::int32_t>(slot));
    }
}

bool ContentEntryTrackCueList::replaceAt(std::int32_t index, const ContentEntryTrackCue& cue) {
    ContentEntryTrackCue* target = at(index);
    if (target == nullptr) return false;
    *target = cue;
    return true;
}

const ContentEntryTrackCue* ContentEntryTrackCueList::at(std::int32_t index) const {
    // A negative index is rejected before the cast, so it cannot wrap to a huge size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= cues_.size()) return nullptr;
    return &cues_[static_cast<std::size_t>(index)];
}

ContentEntryTrackCue* ContentEntryTrackCueList::at(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= cues_.size()) return nullptr;
    return &cues_[static_cast<std::size_t>(index)];
}

bool ContentEntryTrackCueList::removeAt(std::int32_t index) {
    if (at(index) == nullptr) return false;
    // at() has already rejected bad indices, so this iterator stays inside the vector.
    cues_.erase(cues_.begin() + index);
    return true;
}

bool ContentEntryTrackCueList::equals(const ContentEntryTrackCueList& other) const {
    if (cues_.size() != other.cues_.size()) return false;
    for (std::size_t i = 0; i < cues_.size(); ++i)
        if (!cues_[i].equals(other.cues_[i])) return false;
    return true;
}

}  // namespace HV::DB
