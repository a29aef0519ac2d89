#include "krn/Localisation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "krn/LibraryInit.h"
#include "krn/Stream.h"

namespace HV::KRN {

namespace {

constexpr std::uint32_t kCatalogueMagic = 0x950412de;
constexpr std::uint32_t kCatalogueMagicSwapped = 0xde120495;
constexpr std::size_t kCatalogueHeaderBytes = 20;
// The catalogues are built into the program and small; anything larger is
// not one of them.
constexpr std::uint64_t kMaxCatalogueBytes = 64u << 20;

std::uint32_t readWord(const std::uint8_t* p, bool bigEndian) {
    if (bigEndian) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
               std::uint32_t{p[3]};
    }
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// What the cache of wide texts may hold: a fixed floor, room for the
// program's own texts when no catalogue is loaded, plus a small multiple of
// the catalogue's size. Each entry counts its key, its text and what the map
// spends on it.
constexpr std::size_t kCacheFloorBytes = 64 * 1024;
constexpr std::size_t kCacheBytesPerCatalogueByte = 2;
constexpr std::size_t kCacheEntryOverhead = 128;

}  // namespace

LocalisationTable::LocalisationTable(std::string name) : name_(std::move(name)) {}

LocalisationTable& LocalisationTable::application() {
    static LocalisationTable table("application");
    static const bool loaded = table.loadSelectedLanguage();
    (void)loaded;
    return table;
}

LocalisationTable& LocalisationTable::library() {
    static LocalisationTable table("lib");
    static const bool loaded = table.loadSelectedLanguage();
    (void)loaded;
    return table;
}

bool LocalisationTable::loadSelectedLanguage() {
    return isLanguageSelected() && load(name_, selectedLanguageCode());
}

bool LocalisationTable::load(const std::string& name, const std::string& language) {
    // A resource that is missing, too short, too large or short-read empties
    // the table like a catalogue that is not one.
    std::vector<std::uint8_t> bytes;
    const std::string resourceName = name + "_" + language;
    ResourceStream stream;
    if (stream.resourceStorage().open(selectedLanguageModule(), resourceName.c_str(), "LOCA")) {
        const std::uint64_t size = stream.resourceStorage().remaining();
        if (size >= kCatalogueHeaderBytes && size <= kMaxCatalogueBytes) {
            bytes.resize(static_cast<std::size_t>(size));
            if (stream.read(bytes.data(), static_cast<std::uint32_t>(size)) != size) bytes.clear();
        }
    }
    return loadFromBytes(bytes.data(), bytes.size());
}

bool LocalisationTable::loadFromBytes(const std::uint8_t* bytes, std::size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    catalogue_.clear();
    catalogue_.shrink_to_fit();
    entries_.clear();
    entries_.shrink_to_fit();
    cache_.clear();
    cacheBytes_ = 0;
    if (bytes == nullptr || size < kCatalogueHeaderBytes || size > kMaxCatalogueBytes) return false;
    catalogue_.assign(reinterpret_cast<const char*>(bytes), size);
    parseCatalogue();
    if (entries_.empty()) {
        catalogue_.clear();
        catalogue_.shrink_to_fit();
        return false;
    }
    return true;
}

void LocalisationTable::parseCatalogue() {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(catalogue_.data());
    const std::uint64_t size = catalogue_.size();
    if (size < kCatalogueHeaderBytes) return;
    bool bigEndian;
    const std::uint32_t magic = readWord(bytes, false);
    if (magic == kCatalogueMagic) {
        bigEndian = false;
    } else if (magic == kCatalogueMagicSwapped) {
        bigEndian = true;
    } else {
        return;
    }
    const std::uint32_t revision = readWord(bytes + 4, bigEndian);
    const std::uint32_t count = readWord(bytes + 8, bigEndian);
    const std::uint64_t keys = readWord(bytes + 12, bigEndian);
    const std::uint64_t translations = readWord(bytes + 16, bigEndian);
    if (revision != 0 || count == 0) return;

    // In table order: a later entry of the same key must win below. Each
    // entry read has its 8 bytes in the key table, so the catalogue's size
    // bounds their number whatever the count says.
    std::vector<Entry> found;
    found.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, size / 8)));
    const std::uint64_t maxTextBytes = kMaxTextBytesPerCatalogueByte * size;
    std::uint64_t textBytes = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // A table entry outside the catalogue ends the parse: the entries
        // before it stay, nothing past the end is read. 64-bit sums cannot
        // overflow here.
        const std::uint64_t keyAt = keys + 8 * i;
        if (keyAt + 8 > size) break;
        const std::uint32_t keyLength = readWord(bytes + keyAt, bigEndian);
        // The catalogue's header entry has the empty key; its offset plays no part.
        if (keyLength == 0) continue;
        const std::uint32_t keyOffset = readWord(bytes + keyAt + 4, bigEndian);
        if (std::uint64_t{keyOffset} + keyLength > size) break;
        const std::uint64_t translationAt = translations + 8 * i;
        if (translationAt + 8 > size) break;
        const std::uint32_t translationLength = readWord(bytes + translationAt, bigEndian);
        const std::uint32_t translationOffset = readWord(bytes + translationAt + 4, bigEndian);
        if (std::uint64_t{translationOffset} + translationLength > size) break;
        textBytes += std::uint64_t{keyLength} + translationLength;
        if (textBytes > maxTextBytes) break;
        found.push_back(Entry{keyOffset, keyLength, translationOffset, translationLength});
    }

    // Sorted by key; among equal keys the table order stays, and the last one
    // is kept.
    std::stable_sort(found.begin(), found.end(),
                     [this](const Entry& a, const Entry& b) { return keyOf(a) < keyOf(b); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i + 1 < found.size() && keyOf(found[i]) == keyOf(found[i + 1])) continue;
        found[kept++] = found[i];
    }
    found.resize(kept);
    found.shrink_to_fit();
    entries_ = std::move(found);
}

std::string_view LocalisationTable::keyOf(const Entry& entry) const {
    return std::string_view(catalogue_.data() + entry.keyOffset, entry.keyLength);
}

std::string_view LocalisationTable::translationOf(const Entry& entry) const {
    return std::string_view(catalogue_.data() + entry.translationOffset, entry.translationLength);
}

bool LocalisationTable::findTranslation(std::string_view key, std::string_view& out) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [this](const Entry& entry, std::string_view k) { return keyOf(entry) < k; });
    if (it == entries_.end() || keyOf(*it) != key) return false;
    out = translationOf(*it);
    return true;
}

TextRef LocalisationTable::lookup(const char* key) const {
    if (key == nullptr) return TextRef("", 0);
    std::lock_guard<std::mutex> guard(lock_);
    const std::size_t length = std::strlen(key);
    std::string_view found;
    if (findTranslation(std::string_view(key, length), found)) return TextRef(found.data(), found.size());
    return TextRef(key, length);
}

TextRef LocalisationTable::lookup(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string_view found;
    if (findTranslation(key, found)) return TextRef(found.data(), found.size());
    return TextRef(key);
}

WString LocalisationTable::translate(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto cached = cache_.find(key);
    if (cached != cache_.end()) return cached->second;
    std::string_view found;
    const bool has = findTranslation(key, found);
    WString text = decodeText(has ? TextRef(found.data(), found.size()) : TextRef(key), kTextEncodingUtf8);
    const std::size_t bytes = key.size() + text.size() * sizeof(WChar) + kCacheEntryOverhead;
    // A small multiple of the catalogue loaded (none when a load failed).
    const std::size_t budget = kCacheFloorBytes + kCacheBytesPerCatalogueByte * catalogue_.size();
    if (bytes <= budget - cacheBytes_) {
        cache_.emplace(key, text);
        cacheBytes_ += bytes;
    }
    return text;
}

std::size_t LocalisationTable::entryCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

}  // namespace HV::KRN
