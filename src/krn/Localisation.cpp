#include "krn/Localisation.h"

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

// A {length, offset} table entry at `at`, and the string it names; false when
// either lies outside the catalogue. 64-bit sums cannot overflow here.
bool readString(const std::uint8_t* bytes, std::size_t size, std::uint64_t at, bool bigEndian,
                std::string& out) {
    if (at + 8 > size) return false;
    const std::uint32_t length = readWord(bytes + at, bigEndian);
    const std::uint32_t offset = readWord(bytes + at + 4, bigEndian);
    if (std::uint64_t{offset} + length > size) return false;
    out.assign(reinterpret_cast<const char*>(bytes) + offset, length);
    return true;
}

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
    entries_.clear();
    cache_.clear();
    if (bytes == nullptr || size < kCatalogueHeaderBytes || size > kMaxCatalogueBytes) return false;
    parseCatalogue(bytes, size);
    return !entries_.empty();
}

void LocalisationTable::parseCatalogue(const std::uint8_t* bytes, std::size_t size) {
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

    std::string key;
    std::string translation;
    for (std::uint64_t i = 0; i < count; ++i) {
        // An entry outside the catalogue ends the parse: the entries before
        // it stay, nothing past the end is read.
        if (!readString(bytes, size, keys + 8 * i, bigEndian, key)) return;
        if (key.empty()) continue;  // the catalogue's header entry
        if (!readString(bytes, size, translations + 8 * i, bigEndian, translation)) return;
        entries_[key] = translation;  // a later duplicate wins
    }
}

const std::string* LocalisationTable::findTranslation(std::string_view key) const {
    const auto it = entries_.find(key);
    return it != entries_.end() ? &it->second : nullptr;
}

TextRef LocalisationTable::lookup(const char* key) const {
    if (key == nullptr) return TextRef("", 0);
    std::lock_guard<std::mutex> guard(lock_);
    const std::size_t length = std::strlen(key);
    if (const std::string* found = findTranslation(std::string_view(key, length))) return TextRef(*found);
    return TextRef(key, length);
}

TextRef LocalisationTable::lookup(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (const std::string* found = findTranslation(key)) return TextRef(*found);
    return TextRef(key);
}

WString LocalisationTable::translate(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto cached = cache_.find(key);
    if (cached != cache_.end()) return cached->second;
    const std::string* found = findTranslation(key);
    WString text = decodeText(found != nullptr ? TextRef(*found) : TextRef(key), kTextEncodingUtf8);
    cache_.emplace(key, text);
    return text;
}

std::size_t LocalisationTable::entryCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

}  // namespace HV::KRN
