/*
 * Copies each stored track's fields into the typed, value-indexed columns of ContentDatabase, with
 * the track's location index as the row, and removes or clears rows again. A fixed table of
 * ColumnWriter records, built once, pairs each target column with a getter. updateTrackRow walks
 * that table in order and dispatches on the column kind, and columnWrites exposes the same table
 * without the getters. Only rows_ is guarded by rowLock_; the column maps are touched outside it.
 */
#include "Base/Database/CollectionColumnStore.h"

#include "Base/Database/AudioIdDigest.h"
#include "Base/Database/PathRegistry.h"

namespace HV::DB {

namespace {

using Kind = ContentDatabase::EColumnKind;
using KRN::WString;

// One written column with the getter of its value. The columns are written
// in this order; every column not listed here is never written. A text is
// handed over by reference: it is copied only when a column stores it.
struct ColumnWriter {
    // Exactly one of the four getters is set, the one matching where.kind, and updateTrackRow
    // calls only that one. Build records only through the four factories below.
    ContentDatabase::ColumnWrite where;
    const WString& (*text)(const ContentEntryTrack&);
    std::int32_t (*integer)(const ContentEntryTrack&);
    float (*real)(const ContentEntryTrack&);
    bool (*flag)(const ContentEntryTrack&);
};

// The lambdas passed in must stay capture-free, since only those convert to the plain function
// pointers held here.
ColumnWriter textWriter(std::uint8_t column, std::int32_t field, const WString& (*get)(const ContentEntryTrack&)) {
    return ColumnWriter{{Kind::Text, column, field}, get, nullptr, nullptr, nullptr};
}
ColumnWriter intWriter(std::uint8_t column, std::int32_t field, std::int32_t (*get)(const ContentEntryTrack&)) {
    return ColumnWriter{{Kind::Int, column, field}, nullptr, get, nullptr, nullptr};
}
ColumnWriter floatWriter(std::uint8_t column, std::int32_t field, float (*get)(const ContentEntryTrack&)) {
    return ColumnWriter{{Kind::Float, column, field}, nullptr, nullptr, get, nullptr};
}
ColumnWriter boolWriter(std::uint8_t column, std::int32_t field, bool (*get)(const ContentEntryTrack&)) {
    return ColumnWriter{{Kind::Bool, column, field}, nullptr, nullptr, nullptr, get};
}

using T = ContentEntryTrack;

const std::vector<ColumnWriter>& columnWriters() {
    // Column numbers count per kind, so text 1 and float 1 are different columns. The status field
    // feeds both bool column 2 and int column 12.
    static const std::vector<ColumnWriter> writers = {
        textWriter(0, kFieldArtist, [](const T& t) -> const WString& { return t.getArtist(); }),
        textWriter(1, kFieldTitle, [](const T& t) -> const WString& { return t.getTitle(); }),
        textWriter(4, kFieldGenre, [](const T& t) -> const WString& { return t.getGenre(); }),
        textWriter(2, kFieldAlbum, [](const T& t) -> const WString& { return t.getAlbum(); }),
        textWriter(3, kFieldLabel, [](const T& t) -> const WString& { return t.getLabel(); }),
        textWriter(6, kFieldComment, [](const T& t) -> const WString& { return t.getComment(); }),
        textWriter(7, kFieldRating, [](const T& t) -> const WString& { return t.getRating(); }),
        textWriter(9, kFieldRemixer, [](const T& t) -> const WString& { return t.getRemixer(); }),
        textWriter(10, kFieldProducer, [](const T& t) -> const WString& { return t.getProducer(); }),
        textWriter(11, kFieldMix, [](const T& t) -> const WString& { return t.getMix(); }),
        textWriter(12, kFieldCatalogNo, [](const T& t) -> const WString& { return t.getCatalogNo(); }),
        floatWriter(1, kFieldBpm, [](const T& t) { return t.getBpm(); }),
        // kbit/s, truncated toward zero.
        intWriter(4, kFieldBitrate, [](const T& t) { return static_cast<std::int32_t>(t.getBitrate() / 1000); }),
        intWriter(5, kFieldTrackNumber, [](const T& t) { return t.getTrackNumber(); }),
        textWriter(5, kFieldKey, [](const T& t) -> const WString& { return t.getKey(); }),
        textWriter(8, kFieldLyrics, [](const T& t) -> const WString& { return t.getLyrics(); }),
        // The registry's path stays in place until shutdown.
        textWriter(21, kFieldLocation,
                   [](const T& t) -> const WString& {
                       return PathRegistry::instance().pathById(t.getLocationIndex()).path();
                   }),
        // Both analysis side files exist.
        boolWriter(2, kFieldStatus,
                   [](const T& t) {
                       // Example: a status with only kStatusHasStripes set masks to less than
                       // both, so the result is false.
                       const std::uint32_t both = kStatusHasStripes | kStatusHasTransients;
                       return (t.getStatus() & both) == both;
                   }),
        intWriter(1, kFieldReleaseDate, [](const T& t) { return t.getReleaseDatePacked(); }),
        intWriter(0, kFieldImportDate, [](const T& t) { return t.getImportDatePacked(); }),
        intWriter(12, kFieldStatus, [](const T& t) { return static_cast<std::int32_t>(t.getStatus()); }),
        intWriter(8, kFieldRanking, [](const T& t) { return t.getRanking(); }),
        intWriter(7, kFieldPlayCount, [](const T& t) { return t.getPlayCount(); }),
        textWriter(15, kFieldCoverArtId, [](const T& t) -> const WString& { return t.getCoverArtId(); }),
        intWriter(13, kFieldLastPlayed, [](const T& t) { return t.getLastPlayedPacked(); }),
        intWriter(3, kFieldPlaytime, [](const T& t) { return t.getPlaytime(); }),
    };
    return writers;
}

}  // namespace

const std::vector<ContentDatabase::ColumnWrite>& ContentDatabase::columnWrites() {
    // Projects the writer table once, keeping its order, so callers see which column each field
    // lands in without the getters.
    static const std::vector<ColumnWrite> writes = [] {
        std::vector<ColumnWrite> out;
        for (const ColumnWriter& w : columnWriters()) out.push_back(w.where);
        return out;
    }();
    return writes;
}

// Three text column groups: the first lists twelve text columns, the other two hold one column
// each.
ContentDatabase::ContentDatabase()
    : textLists_{{{0, 1, 4, 2, 3, 6, 7, 8, 9, 10, 11, 12}, {1}, {4}}} {
    // Without its block the section is made on first enter, which the
    // owner thread alone reaches.
    rowLock_.create();
}

// Pairs with the create in the constructor.
ContentDatabase::~ContentDatabase() { rowLock_.destroy(); }

void ContentDatabase::updateTrackRow(const ContentEntryTrackRef& track) {
    if (!track) return;
    const ContentEntryTrack& t = *track;
    // The row is the track's location index, the same number the location column resolves through
    // PathRegistry.
    const std::uint32_t row = t.getLocationIndex();
    for (const ColumnWriter& w : columnWriters()) {
        switch (w.where.kind) {
            // The text getter's reference is used only within this statement, while t keeps the
            // track alive.
            case Kind::Text: text_[w.where.column].setValue(row, w.text(t)); break;
            case Kind::Int: int_[w.where.column].setValue(row, w.integer(t)); break;
            case Kind::Float: float_[w.where.column].setValue(row, w.real(t)); break;
            case Kind::Bool: bool_[w.where.column].setValue(row, w.flag(t)); break;
        }
    }
    // Both conditions must hold. With storing off, or with an id of all zero bytes, the row's
    // audio-id column is left as it was.
    if (storeAudioIds_ && !isNullAudioId(t.getAudioId())) {
        // Stored as one-line Base64 text, the form AudioIdColumn keys on.
        audioIds_.setValue(row, audioIdToText(t.getAudioId()));
    }
}

void ContentDatabase::removeRow(std::uint32_t row) {
    {
        // The block scope releases rowLock_ before the column sweeps, so the lock covers rows_
        // alone.
        KRN::CriticalSectionLock lock(rowLock_);
        rows_.erase(row);
    }
    cues_.removeRow(row);
    entryTypes_.removeRow(row);
    for (TextColumn& c : text_) c.removeRow(row);
    for (IntColumn& c : int_) c.removeRow(row);
    for (FloatColumn& c : float_) c.removeRow(row);
    for (TimeColumn& c : time_) c.removeRow(row);
}

void ContentDatabase::clear() {
    // Columns are emptied first and rows_ last, under a lock taken only at that point.
    cues_.clear();
    entryTypes_.clear();
    for (TextColumn& c : text_) c.clear();
    for (IntColumn& c : int_) c.clear();
    for (FloatColumn& c : float_) c.clear();
    for (TimeColumn& c : time_) c.clear();
    KRN::CriticalSectionLock lock(rowLock_);
    rows_.clear();
}

std::set<std::uint32_t> ContentDatabase::rows() const {
    // Returns a copy made under the lock, so the caller can iterate without holding it while rows
    // are removed.
    KRN::CriticalSectionLock lock(rowLock_);
    return rows_;
}

}  // namespace HV::DB
