#include "krn/Localisation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/AllocationWatch.h"
#include "common/Libraries.h"
#include "krn/FileTypeRegistry.h"
#include "krn/LibraryInit.h"
#include "krn/Storage.h"

namespace {

using HV::KRN::LocalisationTable;
using HV::KRN::ResourceStorage;
using HV::KRN::TextRef;
using HV::KRN::WString;

using Entries = std::vector<std::pair<std::string, std::string>>;

struct CatalogueForm {
    bool bigEndian = false;
    std::uint32_t magic = 0x950412de;
    std::uint32_t revision = 0;
    bool zeroCount = false;
};

void putWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
    }
}

// A compiled catalogue: the 28-byte header, the key table, the translation
// table (no hash table), then each key and its translation in entry order,
// each zero-terminated.
std::vector<std::uint8_t> buildCatalogue(const Entries& entries, const CatalogueForm& form = {}) {
    const std::size_t n = entries.size();
    const std::size_t keyTable = 28;
    const std::size_t translationTable = keyTable + 8 * n;
    std::vector<std::uint8_t> out(translationTable + 8 * n);
    putWord(out, 0, form.magic, form.bigEndian);
    putWord(out, 4, form.revision, form.bigEndian);
    putWord(out, 8, form.zeroCount ? 0 : static_cast<std::uint32_t>(n), form.bigEndian);
    putWord(out, 12, static_cast<std::uint32_t>(keyTable), form.bigEndian);
    putWord(out, 16, static_cast<std::uint32_t>(translationTable), form.bigEndian);
    auto addString = [&](const std::string& s, std::size_t tableEntry) {
        putWord(out, tableEntry, static_cast<std::uint32_t>(s.size()), form.bigEndian);
        putWord(out, tableEntry + 4, static_cast<std::uint32_t>(out.size()), form.bigEndian);
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    };
    for (std::size_t i = 0; i < n; ++i) {
        addString(entries[i].first, keyTable + 8 * i);
        addString(entries[i].second, translationTable + 8 * i);
    }
    return out;
}

// Registers the bytes as "<fresh name>_DEU" (the resource table only grows,
// so every catalogue gets a name of its own) and loads a table from it.
struct LoadedTable {
    explicit LoadedTable(const std::vector<std::uint8_t>& bytes) : table(freshName()) {
        const std::string resource = table.name() + "_DEU";
        EXPECT_TRUE(ResourceStorage::registerResource(resource.c_str(), "LOCA", bytes.data(),
                                                      static_cast<std::uint32_t>(bytes.size())));
        loaded = table.load(table.name(), "DEU");
    }
    static std::string freshName() {
        static std::atomic<int> counter{0};
        return "loctest" + std::to_string(counter++);
    }
    LocalisationTable table;
    bool loaded = false;
};

std::string narrow(TextRef ref) {
    return ref.isWide() ? std::string("<wide>") : std::string(ref.narrowData(), ref.length());
}

const Entries kGerman = {{"Open", "\xc3\x96" "ffnen"}, {"Save", "Sichern"}, {"All Files", "Alle Dateien"}};

TEST(LocalisationTableTest, WithoutALanguageEveryTextIsItsKey) {
    ASSERT_FALSE(HV::KRN::isLanguageSelected());
    LocalisationTable& lib = LocalisationTable::library();
    EXPECT_EQ(lib.name(), "lib");
    EXPECT_EQ(lib.entryCount(), 0u);
    EXPECT_EQ(lib.translate("All Files"), u"All Files");
    EXPECT_EQ(LocalisationTable::application().name(), "application");
    EXPECT_EQ(LocalisationTable::application().translate("off"), u"off");

    // The built-in type names went through the table unchanged.
    const libraries::FileTypeScope fileTypes;
    ASSERT_TRUE(fileTypes.running());
    const HV::KRN::FileType* all = HV::KRN::FileTypeRegistry::builtinType(HV::KRN::kFileTypeAllFiles);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->plural, u"All Files");
    EXPECT_EQ(HV::KRN::FileTypeRegistry::builtinType(HV::KRN::kFileTypeWav)->singular, u"WAV File");
}

TEST(LocalisationTableTest, LoadsTranslationsAndFallsBackToTheKey) {
    LoadedTable t(buildCatalogue(kGerman));
    ASSERT_TRUE(t.loaded);
    EXPECT_EQ(t.table.entryCount(), 3u);
    EXPECT_EQ(narrow(t.table.lookup("Save")), "Sichern");
    EXPECT_EQ(t.table.translate("Open"), u"\u00d6ffnen");
    EXPECT_EQ(t.table.translate("All Files"), u"Alle Dateien");

    // A key the table lacks is its own translation; the view is the caller's key.
    const std::string missing = "Close";
    const TextRef ref = t.table.lookup(missing);
    EXPECT_EQ(ref.narrowData(), missing.data());
    EXPECT_EQ(ref.length(), missing.size());
    EXPECT_EQ(t.table.translate("Close"), u"Close");
    EXPECT_EQ(t.table.translate(""), u"");
}

TEST(LocalisationTableTest, TranslatesUtf8BeyondTheBasicPlane) {
    // U+1F3B5 (four UTF-8 bytes) becomes a surrogate pair.
    LoadedTable t(buildCatalogue({{"note", "\xf0\x9f\x8e\xb5 Musik"}, {"x", "\xe6\x97\xa5"}}));
    ASSERT_TRUE(t.loaded);
    EXPECT_EQ(t.table.translate("note"), WString(u"\U0001F3B5 Musik"));
    EXPECT_EQ(t.table.translate("x"), u"\u65e5");
}

TEST(LocalisationTableTest, BigEndianCatalogueLoadsLikeItsLittleEndianTwin) {
    CatalogueForm big;
    big.bigEndian = true;
    big.magic = 0x950412de;  // written big-endian, so read little-endian it is 0xde120495
    LoadedTable little(buildCatalogue(kGerman));
    LoadedTable bigTable(buildCatalogue(kGerman, big));
    ASSERT_TRUE(little.loaded);
    ASSERT_TRUE(bigTable.loaded);
    EXPECT_EQ(bigTable.table.entryCount(), little.table.entryCount());
    for (const auto& [key, translation] : kGerman) {
        EXPECT_EQ(narrow(bigTable.table.lookup(key)), translation) << key;
        EXPECT_EQ(bigTable.table.translate(key), little.table.translate(key)) << key;
    }
}

struct CatalogueCase {
    const char* what;
    Entries entries;
    CatalogueForm form;
    Entries expected;  // every entry the table must hold, and nothing else
};

TEST(LocalisationTableTest, CatalogueShapes) {
    const std::string header = "Content-Type: text/plain; charset=UTF-8\n";
    CatalogueForm badMagic;
    badMagic.magic = 0x950412df;
    CatalogueForm revision1;
    revision1.revision = 1;
    CatalogueForm noEntries;
    noEntries.zeroCount = true;
    CatalogueForm bigHeader;
    bigHeader.bigEndian = true;

    const CatalogueCase cases[] = {
        {"header entry skipped", {{"", header}, {"Open", "Oeffnen"}}, {}, {{"Open", "Oeffnen"}}},
        {"header skipped, big-endian", {{"", header}, {"Open", "Oeffnen"}}, bigHeader, {{"Open", "Oeffnen"}}},
        {"later duplicate wins", {{"Open", "first"}, {"Save", "S"}, {"Open", "second"}}, {},
         {{"Open", "second"}, {"Save", "S"}}},
        {"bad magic", kGerman, badMagic, {}},
        {"revision other than 0", kGerman, revision1, {}},
        {"no entries", kGerman, noEntries, {}},
    };
    for (const CatalogueCase& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedTable t(buildCatalogue(c.entries, c.form));
        EXPECT_EQ(t.loaded, !c.expected.empty());
        EXPECT_EQ(t.table.entryCount(), c.expected.size());
        for (const auto& [key, translation] : c.expected) {
            EXPECT_EQ(narrow(t.table.lookup(key)), translation) << key;
        }
        if (c.expected.empty()) {
            EXPECT_EQ(t.table.translate("Open"), u"Open");
        }
    }
}

TEST(LocalisationTableTest, DamagedCatalogueKeepsWhatWasReadAndStaysInside) {
    const Entries three = {{"one", "eins"}, {"two", "zwei"}, {"three", "drei"}};
    const std::vector<std::uint8_t> whole = buildCatalogue(three);
    // Strings follow the tables in entry order: cutting right after "zwei\0"
    // leaves the third key outside the catalogue.
    const std::size_t cutAfterSecond = 28 + 16 * 3 + (4 + 5) + (4 + 5);
    ASSERT_LT(cutAfterSecond, whole.size());

    // GCC 12 follows the copy of the catalogue into the case where it is
    // empty and then reports the word's writes as overflowing a zero-byte
    // region; every offset used below lies inside the catalogue, whose size
    // is asserted above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    auto withWord = [&](std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> bytes = whole;
        putWord(bytes, at, value, false);
        return bytes;
    };
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    const std::size_t keyTable = 28;
    const std::size_t translationTable = 28 + 8 * 3;

    struct DamageCase {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t expectedEntries;
    };
    const DamageCase cases[] = {
        {"cut after the second translation",
         std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cutAfterSecond)), 2},
        {"cut inside the header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 19), 0},
        {"cut inside the key table", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40), 0},
        // Offset + length wraps in 32 bits.
        {"third key offset wraps", withWord(keyTable + 8 * 2 + 4, 0xfffffff0u), 2},
        {"second translation length huge", withWord(translationTable + 8 * 1, 0xffffffffu), 1},
        {"key table far outside", withWord(12, 0xfffffff8u), 0},
        {"translation table far outside", withWord(16, 0x7ffffff0u), 0},
        // A count far beyond the tables ends at the first entry outside.
        {"count far too large", withWord(8, 0xffffffffu), 3},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedTable t(c.bytes);
        EXPECT_EQ(t.table.entryCount(), c.expectedEntries);
        if (c.expectedEntries >= 1) {
            EXPECT_EQ(t.table.translate("one"), u"eins");
        }
        if (c.expectedEntries < 3) {
            EXPECT_EQ(t.table.translate("three"), u"three");
        }
    }
}

// The header entry (the empty key) is skipped on its length alone: where its
// offset or its translation points plays no part, and every entry after it
// is loaded.
TEST(LocalisationTableTest, HeaderEntryIsSkippedWhateverItPointsAt) {
    const std::vector<std::uint8_t> whole =
        buildCatalogue({{"", "Content-Type: text/plain; charset=UTF-8\n"}, {"one", "eins"}, {"two", "zwei"}});
    const std::size_t headerKey = 28;
    const std::size_t headerTranslation = 28 + 8 * 3;
    struct HeaderCase {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    const HeaderCase cases[] = {
        {"key offset far outside", headerKey + 4, 0xfffffff0u},
        {"key offset just past the end", headerKey + 4, static_cast<std::uint32_t>(whole.size() + 1)},
        {"translation offset outside", headerTranslation + 4, 0xfffffff0u},
        {"translation length huge", headerTranslation, 0xffffffffu},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = whole;
        putWord(bytes, c.at, c.value, false);
        LoadedTable t(bytes);
        EXPECT_TRUE(t.loaded);
        EXPECT_EQ(t.table.entryCount(), 2u);
        EXPECT_EQ(t.table.translate("one"), u"eins");
        EXPECT_EQ(t.table.translate("two"), u"zwei");
    }
}

// Entries that all name the same large translation. A compiled catalogue
// never refers to more text than it holds: the entries are taken until they
// refer to four times the catalogue's size, and loading and translating
// every key stay within a small multiple of the catalogue's size.
TEST(LocalisationTableTest, EntriesSharingBytesCostASmallMultipleOfTheCatalogue) {
    constexpr std::uint32_t kEntries = 2048;
    constexpr std::uint32_t kKeyBytes = 8;
    const std::uint32_t keyTable = 28;
    const std::uint32_t translationTable = keyTable + 8 * kEntries;
    const std::uint32_t keysAt = translationTable + 8 * kEntries;
    const std::uint32_t textAt = keysAt + kEntries + kKeyBytes;
    for (const std::uint32_t textBytes : {100u, 32u * 1024u}) {
        SCOPED_TRACE(testing::Message() << "translation of " << textBytes << " bytes");
        std::vector<std::uint8_t> bytes(textAt + textBytes + 1);
        // Entries up to four times the catalogue's size in keys and texts.
        const auto loaded = static_cast<std::uint32_t>(4 * bytes.size() / (kKeyBytes + textBytes));
        ASSERT_LT(loaded, kEntries);
        putWord(bytes, 0, 0x950412de, false);
        putWord(bytes, 8, kEntries, false);
        putWord(bytes, 12, keyTable, false);
        putWord(bytes, 16, translationTable, false);
        // Key i: the 8 letters at keysAt + i of a run in which no 8 letters repeat.
        std::uint32_t seed = 7;
        for (std::uint32_t i = 0; i < kEntries + kKeyBytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes[keysAt + i] = static_cast<std::uint8_t>('a' + (seed >> 16) % 26);
        }
        for (std::uint32_t i = 0; i < textBytes; ++i) bytes[textAt + i] = static_cast<std::uint8_t>('A' + i % 26);
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            putWord(bytes, keyTable + 8 * i, kKeyBytes, false);
            putWord(bytes, keyTable + 8 * i + 4, keysAt + i, false);
            putWord(bytes, translationTable + 8 * i, textBytes, false);
            putWord(bytes, translationTable + 8 * i + 4, textAt, false);
        }
        // A small multiple of the catalogue, and the cache's fixed floor.
        const std::size_t bound = 8 * bytes.size() + 64 * 1024;
        auto keyOf = [&bytes, keysAt](std::uint32_t i) {
            return std::string(reinterpret_cast<const char*>(bytes.data()) + keysAt + i, kKeyBytes);
        };

        LocalisationTable table("shared");
        std::size_t loadPeak = 0;
        {
            allocationwatch::Watch watch;
            ASSERT_TRUE(table.loadFromBytes(bytes.data(), bytes.size()));
            loadPeak = watch.peakHeldBytes();
        }
        EXPECT_LE(loadPeak, bound);
        EXPECT_EQ(table.entryCount(), loaded);

        std::size_t translatePeak = 0;
        std::size_t wrong = 0;
        {
            allocationwatch::Watch watch;
            for (std::uint32_t i = 0; i < kEntries; ++i) {
                const std::string key = keyOf(i);
                const WString text = table.translate(key);
                const bool right = i < loaded ? text.size() == textBytes && text[0] == u'A' &&
                                                    text.back() == u'A' + (textBytes - 1) % 26
                                              : text == WString(key.begin(), key.end());
                if (!right) ++wrong;
            }
            translatePeak = watch.peakHeldBytes();
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_LE(translatePeak, bound);
        // A text kept in the cache and one made afresh read the same.
        EXPECT_TRUE(table.translate(keyOf(0)) == table.translate(keyOf(loaded - 1)));
    }
}

TEST(LocalisationTableTest, ALoadReplacesEntriesAndForgetsCachedTexts) {
    LoadedTable t(buildCatalogue({{"Open", "Oeffnen"}}));
    ASSERT_EQ(t.table.translate("Open"), u"Oeffnen");

    const std::string resource = t.table.name() + "_FRA";
    const std::vector<std::uint8_t> french = buildCatalogue({{"Open", "Ouvrir"}});
    ASSERT_TRUE(ResourceStorage::registerResource(resource.c_str(), "LOCA", french.data(),
                                                  static_cast<std::uint32_t>(french.size())));
    ASSERT_TRUE(t.table.load(t.table.name(), "FRA"));
    EXPECT_EQ(t.table.translate("Open"), u"Ouvrir");

    // A language without a resource leaves the table empty.
    EXPECT_FALSE(t.table.load(t.table.name(), "JPN"));
    EXPECT_EQ(t.table.entryCount(), 0u);
    EXPECT_EQ(t.table.translate("Open"), u"Open");
}

TEST(LocalisationTableTest, TranslateFromSeveralThreads) {
    Entries entries;
    for (int i = 0; i < 50; ++i) entries.emplace_back("key" + std::to_string(i), "value" + std::to_string(i));
    LoadedTable t(buildCatalogue(entries));
    ASSERT_TRUE(t.loaded);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < 60; ++i) {  // the last ten miss
                    const std::string key = "key" + std::to_string(i);
                    const std::string want = i < 50 ? "value" + std::to_string(i) : key;
                    const WString got = t.table.translate(key);
                    if (got != WString(want.begin(), want.end())) ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
