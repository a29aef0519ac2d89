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

#include "krn/TextConversion.h"
#include "krn/WString.h"

namespace HV::KRN {

class LocalisationTable {
public:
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
    // points into the table (valid until the next load) or at the key, which
    // must outlive it; a temporary key is therefore refused.
    TextRef lookup(const char* key) const;
    TextRef lookup(const std::string& key) const;
    TextRef lookup(std::string&&) const = delete;

    // The translation as wide text (from UTF-8), cached per key. A copy, so
    // it never depends on the key's lifetime.
    WString translate(const std::string& key);

    std::size_t entryCount() const;

private:
    // Loads the table of the language setLanguage chose, if any.
    bool loadSelectedLanguage();
    // Parses a catalogue into entries_; the lock is held.
    void parseCatalogue(const std::uint8_t* bytes, std::size_t size);
    const std::string* findTranslation(std::string_view key) const;

    std::string name_;
    std::map<std::string, std::string, std::less<>> entries_;
    std::map<std::string, WString, std::less<>> cache_;
    mutable std::mutex lock_;
};

}  // namespace HV::KRN
