// A track's cue points and loops. Each cue is a plain value (copied into
// and out of its track's list) and also a node of the collection file,
// written as one "CUE_V2" element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "krn/WString.h"
#include "xml/SaxNode.h"

namespace HV::DB {

class ContentEntryTrackCue : public SaxNode {
public:
    // Values of the type field; any other value is kept and written as it is.
    static constexpr std::int32_t kTypeCue = 0;
    static constexpr std::int32_t kTypeFadeIn = 1;
    static constexpr std::int32_t kTypeFadeOut = 2;
    static constexpr std::int32_t kTypeLoop = 5;
    // Hot-cue slots are 0 to kHotcueSlots - 1; kNoHotcue asks for none.
    static constexpr std::int32_t kNoHotcue = -1;
    static constexpr std::int32_t kHotcueSlots = 8;

    // Name "Unnamed", display order, type, start and length 0, repeats and
    // hotcue -1.
    ContentEntryTrackCue();
    ContentEntryTrackCue(const ContentEntryTrackCue& other) = default;
    ContentEntryTrackCue& operator=(const ContentEntryTrackCue& other) = default;
    ~ContentEntryTrackCue() override;

    // All seven fields equal; the name code unit by code unit, start and
    // length numerically (a NaN never equals).
    bool equals(const ContentEntryTrackCue& other) const;

    const HV::KRN::WString& getName() const { return name_; }
    void setName(const HV::KRN::WString& name) { name_ = name; }
    std::int32_t getDisplayOrder() const { return displayOrder_; }
    void setDisplayOrder(std::int32_t value) { displayOrder_ = value; }
    std::int32_t getType() const { return type_; }
    void setType(std::int32_t value) { type_ = value; }
    double getStart() const { return start_; }
    // Stores value only when it is >= 0; a negative value or a NaN is ignored.
    void setStart(double value);
    double getLength() const { return length_; }
    // As setStart.
    void setLength(double value);
    std::int32_t getRepeats() const { return repeats_; }
    void setRepeats(std::int32_t value) { repeats_ = value; }
    std::int32_t getHotcue() const { return hotcue_; }
    void setHotcue(std::int32_t value) { hotcue_ = value; }

    // SaxNode, read side. readAttributes throws std::runtime_error naming
    // the first required attribute (NAME, DISPL_ORDER, TYPE, START, LEN,
    // REPEATS) that is missing; what was read before it is kept. HOTCUE is
    // optional. endElement does nothing: the cue belongs to its list.
    const HV::KRN::WString& elementName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    void endElement() override;

    // SaxNode, write side: always all seven attributes, in the order above
    // with HOTCUE last.
    void writeAttributes(SaxNodeAttributes& attributes) override;

private:
    HV::KRN::WString name_;
    std::int32_t displayOrder_ = 0;
    std::int32_t type_ = kTypeCue;
    double start_ = 0.0;
    double length_ = 0.0;
    std::int32_t repeats_ = -1;
    std::int32_t hotcue_ = kNoHotcue;
};

// The cue list of a track: cues held by value. insert keeps starts
// non-decreasing, equal starts in insertion order; replaceAt does not
// re-sort. The track wraps every changing call and marks its cue-list field
// (kFieldCues) changed; these calls themselves know nothing of change
// tracking.
class ContentEntryTrackCueList {
public:
    // Inserts a copy of cue before the first cue whose start is greater
    // (a NaN start on either side never stops the walk, so a NaN start is
    // appended), then assigns hot cues when withHotcues. Returns the index
    // at which the copy was inserted.
    std::int32_t insert(const ContentEntryTrackCue& cue, bool withHotcues);
    // Gives each cue whose hotcue is exactly -1, in list order, the smallest
    // slot 0-7 that no cue holds at that moment; it stays -1 when all eight
    // are held. Other values, other negatives included, are kept.
    void assignHotcues();
    // The cue at index takes all seven fields of cue. False (nothing
    // changed) when index is outside the list.
    bool replaceAt(std::int32_t index, const ContentEntryTrackCue& cue);
    // Null when index is outside the list.
    const ContentEntryTrackCue* at(std::int32_t index) const;
    ContentEntryTrackCue* at(std::int32_t index);
    // False (nothing changed) when index is outside the list.
    bool removeAt(std::int32_t index);

    // A default cue at the end, whatever its neighbours' starts.
    ContentEntryTrackCue& appendDefault() { return cues_.emplace_back(); }

    std::int32_t count() const { return static_cast<std::int32_t>(cues_.size()); }
    bool empty() const { return cues_.empty(); }
    void clear() { cues_.clear(); }
    // The whole list, in list order.
    const std::vector<ContentEntryTrackCue>& items() const { return cues_; }

    // Same count and every cue equals its counterpart (ContentEntryTrackCue::equals).
    bool equals(const ContentEntryTrackCueList& other) const;

private:
    std::vector<ContentEntryTrackCue> cues_;
};

}  // namespace HV::DB
