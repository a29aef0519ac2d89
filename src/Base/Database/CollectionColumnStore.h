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
    void setStoreAudioIds(bool store) { m_storeAudioIds = store; }
    bool storeAudioIds() const { return m_storeAudioIds; }

    // --- read access to the columns -------------------------------------
    const TextColumn& textColumn(std::size_t i) const { return m_text.at(i); }
    const IntColumn& intColumn(std::size_t i) const { return m_int.at(i); }
    const FloatColumn& floatColumn(std::size_t i) const { return m_float.at(i); }
    const BoolColumn& boolColumn(std::size_t i) const { return m_bool.at(i); }
    const TimeColumn& timeColumn(std::size_t i) const { return m_time.at(i); }
    const AudioIdColumn& audioIdColumn() const { return m_audioIds; }
    const DatabaseTable<KRN::FileName>& pathTable() const { return m_paths; }
    const DatabaseTable<EContentEntryTypes>& entryTypeTable() const { return m_entryTypes; }
    const DatabaseTable<std::vector<ContentEntryTrackCue>>& cueTable() const { return m_cues; }
    const std::vector<std::size_t>& textColumnList(std::size_t i) const { return m_textLists.at(i); }
    std::set<std::uint32_t> rows() const;

private:
    std::set<std::uint32_t> m_rows;
    bool m_storeAudioIds = false;
    DatabaseTable<KRN::FileName> m_paths;
    DatabaseTable<EContentEntryTypes> m_entryTypes;
    DatabaseTable<std::vector<ContentEntryTrackCue>> m_cues;
    AudioIdColumn m_audioIds;
    std::array<TextColumn, kTextColumns> m_text;
    std::array<IntColumn, kIntColumns> m_int;
    std::array<FloatColumn, kFloatColumns> m_float;
    std::array<BoolColumn, kBoolColumns> m_bool;
    std::array<TimeColumn, kTimeColumns> m_time;
    // Column groups for look-ups by text; nothing in this program reads them.
    std::array<std::vector<std::size_t>, 3> m_textLists;
    mutable KRN::CriticalSection m_rowLock;
};

}  // namespace HV::DB
