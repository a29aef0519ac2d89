// The collection's column store: one row per stored track (the row id is the
// track's key), one column per field, each distinct value held once with the
// rows that hold it, ready for look-ups by value. The collection tells it of
// three events only: a track was stored, an entry was removed, all entries
// were removed.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/DatabaseTable.h"
#include "krn/FileName.h"
#include "krn/Sync.h"
#include "krn/WString.h"

namespace HV::DB {

class ContentDatabase {
public:
    static constexpr std::size_t kTextColumns = 22;
    static constexpr std::size_t kIntColumns = 14;
    static constexpr std::size_t kFloatColumns = 5;
    static constexpr std::size_t kBoolColumns = 3;
    static constexpr std::size_t kTimeColumns = 2;

    using TextColumn = DatabaseTableIndexedMap<KRN::WString, lesscasecmp>;
    using AudioIdColumn = DatabaseTableIndexedMap<KRN::WString, std::less<KRN::WString>>;
    using IntColumn = DatabaseTableIndexedMap<int, std::less<int>>;
    using FloatColumn = DatabaseTableIndexedMap<float, std::less<float>>;
    using BoolColumn = DatabaseTableIndexedMap<bool, std::less<bool>>;
    using TimeColumn =
        DatabaseTableIndexedMap<boost::posix_time::ptime, std::less<boost::posix_time::ptime>>;

    enum class EColumnKind { Text, Int, Float, Bool };

    // One written column: where the value goes and the track field it comes
    // from. The mapping lives in one table (kColumnWrites in the source), in
    // the order the columns are written.
    struct ColumnWrite {
        EColumnKind kind;
        std::uint8_t column;
        std::int32_t field;  // the track field number, for diagnostics
    };
    static const std::vector<ColumnWrite>& columnWrites();

    ContentDatabase();
    ~ContentDatabase();
    ContentDatabase(const ContentDatabase&) = delete;
    ContentDatabase& operator=(const ContentDatabase&) = delete;

    // Writes the track's fields into the row of its key. An empty track
    // changes nothing.
    void updateTrackRow(const ContentEntryTrackRef& track);
    // The row leaves every column except the path table, the audio-id column
    // and the bool columns, which nothing but a full rebuild would clean.
    void removeRow(std::uint32_t row);
    // Empties every column but the path table, the audio-id column and the
    // bool columns, then the row set.
    void clear();

    // Nothing in this program turns it on.
    void setStoreAudioIds(bool store) { storeAudioIds_ = store; }
    bool storeAudioIds() const { return storeAudioIds_; }

    // --- read access to the columns -------------------------------------
    const TextColumn& textColumn(std::size_t i) const { return text_.at(i); }
    const IntColumn& intColumn(std::size_t i) const { return int_.at(i); }
    const FloatColumn& floatColumn(std::size_t i) const { return float_.at(i); }
    const BoolColumn& boolColumn(std::size_t i) const { return bool_.at(i); }
    const TimeColumn& timeColumn(std::size_t i) const { return time_.at(i); }
    const AudioIdColumn& audioIdColumn() const { return audioIds_; }
    const DatabaseTable<KRN::FileName>& pathTable() const { return paths_; }
    const DatabaseTable<EContentEntryTypes>& entryTypeTable() const { return entryTypes_; }
    const DatabaseTable<std::vector<ContentEntryTrackCue>>& cueTable() const { return cues_; }
    const std::vector<std::size_t>& textColumnList(std::size_t i) const { return textLists_.at(i); }
    std::set<std::uint32_t> rows() const;

private:
    std::set<std::uint32_t> rows_;
    bool storeAudioIds_ = false;
    DatabaseTable<KRN::FileName> paths_;
    DatabaseTable<EContentEntryTypes> entryTypes_;
    DatabaseTable<std::vector<ContentEntryTrackCue>> cues_;
    AudioIdColumn audioIds_;
    std::array<TextColumn, kTextColumns> text_;
    std::array<IntColumn, kIntColumns> int_;
    std::array<FloatColumn, kFloatColumns> float_;
    std::array<BoolColumn, kBoolColumns> bool_;
    std::array<TimeColumn, kTimeColumns> time_;
    // Column groups for look-ups by text; nothing in this program reads them.
    std::array<std::vector<std::size_t>, 3> textLists_;
    mutable KRN::CriticalSection rowLock_;
};

}  // namespace HV::DB
