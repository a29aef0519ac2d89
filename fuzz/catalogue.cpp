// The localisation catalogue parser over hostile bytes, through the same entry
// the resource loader uses. A load never reads outside the input, reports
// success exactly when entries came in, and every entry it took is a key and
// translation named by the input's own tables. Translating each key turns
// arbitrary bytes into wide text, so that path is covered too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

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

// The string a {length, offset} table entry names, when it lies inside.
bool stringAt(const std::uint8_t* data, std::size_t size, std::uint64_t at, bool bigEndian, std::string& out) {
    if (at + 8 > size) return false;
    const std::uint64_t length = wordAt(data + at, bigEndian);
    const std::uint64_t offset = wordAt(data + at + 4, bigEndian);
    if (offset + length > size) return false;
    out.assign(reinterpret_cast<const char*>(data) + offset, static_cast<std::size_t>(length));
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
    // lies outside: every non-empty key there must be in the table with the
    // translation of its last occurrence, and nothing else may be.
    const std::uint64_t n = wordAt(data + 8, bigEndian);
    const std::uint64_t keys = wordAt(data + 12, bigEndian);
    const std::uint64_t translations = wordAt(data + 16, bigEndian);
    std::map<std::string, std::string> expected;
    std::string key;
    std::string translation;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!stringAt(data, size, keys + 8 * i, bigEndian, key)) break;
        if (key.empty()) continue;
        if (!stringAt(data, size, translations + 8 * i, bigEndian, translation)) break;
        expected[key] = translation;  // a later duplicate wins
    }
    if (expected.size() != count) __builtin_trap();
    for (const auto& [k, t] : expected) {
        const TextRef found = table.lookup(k);
        if (found.isWide() || found.length() != t.size()) __builtin_trap();
        if (!t.empty() && std::memcmp(found.narrowData(), t.data(), t.size()) != 0) __builtin_trap();
        (void)table.translate(k);
    }
    return 0;
}
