// The two list variants: a play history, which keeps one record of when, on
// which deck and how long each item played, and a dynamic list, which differs
// from a plain list only by its type.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Database/ContentList.h"

namespace HV::DB {

struct ContentListHistoryRecord {
    float startTime = 0.0f;     // seconds into the day
    std::int32_t startDate = 0;  // year * 65536 + month * 256 + day; 0 = none
    float duration = 0.0f;      // seconds
    std::int32_t deck = -1;      // 0..15 for decks A..P; -1 = none
};

class ContentListHistory : public ContentList {
public:
    ~ContentListHistory() override;

    bool setHistoryData(int index, float startTime, std::int32_t startDate, float duration,
                        std::int32_t deck);
    bool getHistoryData(int index, float& startTime, std::int32_t& startDate, float& duration,
                        std::int32_t& deck) const;
    const std::vector<ContentListHistoryRecord>& records() const { return records_; }

    void reorderItemData(const std::vector<int>& order) override;
    void copyItemData(int index, const ContentList* source, int sourceIndex) override;
    std::int32_t listType() const override { return kContentListHistory; }
    HV::VUI::PropertyValue propertyText(int index, std::int32_t property) const override;
    bool moveEntry(int from, int to) override;
    bool clear() override;
    bool hasExtendedData() const override { return true; }

protected:
    friend class ContentList;
    using ContentList::ContentList;
    int insertItem(std::uint32_t key, int position) override;
    void dropItemData(const std::vector<bool>& removed) override;

private:
    std::vector<ContentListHistoryRecord> records_;
};

class ContentListDynamic : public ContentList {
public:
    ~ContentListDynamic() override;
    std::int32_t listType() const override { return kContentListDynamic; }

protected:
    friend class ContentList;
    using ContentList::ContentList;
};

}  // namespace HV::DB
