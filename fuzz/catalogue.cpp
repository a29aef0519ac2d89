// The localisation catalogue parser over hostile bytes, through the same entry
// the resource loader uses. A load never reads outside the input, reports
// success exactly when entries came in, and every entry it took is a key and
// translation named by the input's own tables. Translating each key turns
// arbitrary bytes into wide text, so that path is covered too.
//
// Inputs must be large for entries that all name the same bytes to cost
// anything: fuzz/catalogue.options gives the run a larger -max_len, and the
// run's memory limit then catches a table that copies the bytes per entry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "krn/Localisation.h"

using HV::KRN::LocalisationTable;
using HV::KRN::TextRef;

namespace {

std::uint32_t wordAt(const std::uint8_t* p, bool bigEndian) {
    if (bigEndian) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
               std::uint32_t{p[3]};
    }
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The {length, offset} table entry at `at`, when it lies inside.
bool entryAt(const std::uint8_t* data, std::size_t size, std::uint64_t at, bool bigEndian, std::uint64_t& length,
             std::uint64_t& offset) {
    if (at + 8 > size) return false;
    length = wordAt(data + at, bigEndian);
    offset = wordAt(data + at + 4, bigEndian);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One table for the whole run, as the program keeps its tables: each load
    // must replace everything the one before left.
    static LocalisationTable table("fuzz");
    const bool loaded = table.loadFromBytes(data, size);
    const std::size_t count = table.entryCount();
    if (loaded != (count != 0)) __builtin_trap();
    if (!loaded) {
        if (table.translate("Open") != u"Open") __builtin_trap();
        return 0;
    }
    if (size < 20) __builtin_trap();
    const bool bigEndian = wordAt(data, false) == 0xde120495u;
    if (!bigEndian && wordAt(data, false) != 0x950412deu) __builtin_trap();

    // Walk the tables as the format defines them, up to the first entry that
    // lies outside (the header entry, an empty key, is skipped before its
    // offset counts) or that takes the keys and translations past their cap:
    // every non-empty key there must be in the table with the translation of
    // its last occurrence, and nothing else may be. Views, not copies: the
    // entries may all name the same bytes.
    const std::uint64_t n = wordAt(data + 8, bigEndian);
    const std::uint64_t keys = wordAt(data + 12, bigEndian);
    const std::uint64_t translations = wordAt(data + 16, bigEndian);
    const std::uint64_t maxTextBytes = LocalisationTable::kMaxTextBytesPerCatalogueByte * size;
    std::uint64_t textBytes = 0;
    const char* text = reinterpret_cast<const char*>(data);
    std::map<std::string_view, std::string_view> expected;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t length = 0;
        std::uint64_t offset = 0;
        if (!entryAt(data, size, keys + 8 * i, bigEndian, length, offset)) break;
        if (length == 0) continue;
        if (offset + length > size) break;
        const std::string_view key(text + offset, static_cast<std::size_t>(length));
        if (!entryAt(data, size, translations + 8 * i, bigEndian, length, offset) || offset + length > size) break;
        textBytes += key.size() + length;
        if (textBytes > maxTextBytes) break;
        expected[key] = std::string_view(text + offset, static_cast<std::size_t>(length));  // a later duplicate wins
    }
    if (expected.size() != count) __builtin_trap();
    for (const auto& [k, t] : expected) {
        const std::string key(k);
        const TextRef found = table.lookup(key);
        if (found.isWide() || found.length() != t.size()) __builtin_trap();
        if (!t.empty() && std::memcmp(found.narrowData(), t.data(), t.size()) != 0) __builtin_trap();
        (void)table.translate(key);
    }
    return 0;
}
