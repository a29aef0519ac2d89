// Named tables that translate user-visible texts. "lib" holds the names of the
// built-in file types, "application" the program's own texts. A table is
// loaded from a resource of type "LOCA" named "<table>_<language>" in the
// module chosen by setLanguage (krn/LibraryInit.h); its bytes are a compiled
// gettext (MO) catalogue. Without a language nothing is loaded and every text
// translates to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "krn/TextConversion.h"
#include "krn/WString.h"

namespace HV::KRN {

class LocalisationTable {
public:
    // A compiled catalogue stores each text once, so its keys and
    // translations together never take more bytes than the catalogue itself.
    // Entries may name the same bytes many times over; the parse stops at the
    // first entry that would take the total past this many times the
    // catalogue's size (the entries before it stay, as with a damaged
    // catalogue), which bounds the memory and time a hostile one can cost.
    static constexpr std::uint64_t kMaxTextBytesPerCatalogueByte = 4;

    // An empty table with the given name; nothing is loaded.
    explicit LocalisationTable(std::string name);
    LocalisationTable(const LocalisationTable&) = delete;
    LocalisationTable& operator=(const LocalisationTable&) = delete;

    // The two process-wide tables, made on first use. Their entries are loaded
    // then when a language is set.
    static LocalisationTable& application();
    static LocalisationTable& library();

    const std::string& name() const { return name_; }

    // Replaces the entries (and forgets the cached texts) with those of the
    // resource "<name>_<language>" of type "LOCA" in the language module.
    // A missing resource or a catalogue that is not one leaves the table
    // empty; a catalogue cut short keeps the entries read before the cut.
    // True when at least one entry was loaded.
    bool load(const std::string& name, const std::string& language);
    // The same for a catalogue already in memory (load reads the resource,
    // then comes here). The bytes are only read during the call.
    bool loadFromBytes(const std::uint8_t* bytes, std::size_t size);

    // The translation, or the key itself when the table has none. The view
    // points into the table (valid until the next load; not followed by a
    // NUL) or at the key, which must outlive it; a temporary key is
    // therefore refused.
    TextRef lookup(const char* key) const;
    TextRef lookup(const std::string& key) const;
    TextRef lookup(std::string&&) const = delete;

    // The translation as wide text (from UTF-8), cached per key. A copy, so
    // it never depends on the key's lifetime.
    WString translate(const std::string& key);

    std::size_t entryCount() const;

private:
    // One key and its translation, as places in catalogue_.
    struct Entry {
        std::uint32_t keyOffset;
        std::uint32_t keyLength;
        std::uint32_t translationOffset;
        std::uint32_t translationLength;
    };

    // Loads the table of the language setLanguage chose, if any.
    bool loadSelectedLanguage();
    // Parses catalogue_ into entries_; the lock is held.
    void parseCatalogue();
    std::string_view keyOf(const Entry& entry) const;
    std::string_view translationOf(const Entry& entry) const;
    // The translation of key, when the table has one.
    bool findTranslation(std::string_view key, std::string_view& out) const;

    std::string name_;
    // The catalogue's bytes, kept once: the entries only point into them, so
    // a catalogue whose entries all name the same bytes costs its own size,
    // not its size once per entry.
    std::string catalogue_;
    // Sorted by key, one entry per key.
    std::vector<Entry> entries_;
    // Wide texts already made. Their total size (keys included) is held
    // below a small multiple of the catalogue's; past it a translation is
    // converted again on every call instead of kept.
    std::map<std::string, WString, std::less<>> cache_;
    std::size_t cacheBytes_ = 0;
    mutable std::mutex lock_;
};

}  // namespace HV::KRN
