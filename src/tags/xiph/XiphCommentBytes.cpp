/*
 * Reads and rebuilds the byte layout of a Vorbis comment: a little-endian 32-bit length and the
 * vendor text, a 32-bit field count, then each field as a length and "KEY=value". walkXiphFields
 * scans a comment held in a ByteSource without loading it, reporting each field's key and value
 * size so a caller can bound what a read will take. parseXiphCommentBytes splits a comment in
 * memory into its vendor and raw fields. changedXiphKeys compares TagLib's field maps from before
 * and after a write, and spliceXiphComment uses that key set to rebuild the comment.
 */
#include "tags/xiph/XiphCommentBytes.h"

#include <algorithm>
#include <limits>

#include "tags/rewrite/RewritePlan.h"

namespace HV::DB {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

bool readLength(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint32_t& value) {
    // Requires at <= size, so the subtraction cannot wrap.
    if (size - at < 4) return false;
    value = le32(data + at);
    at += 4;
    return true;
}

bool fieldCountBounded(std::uint32_t count, std::string& why) {
    if (count <= kMaxXiphCommentFields) return true;
    why = "the comment declares " + std::to_string(count) + " fields, more than the " +
          std::to_string(kMaxXiphCommentFields) + " a comment may hold";
    return false;
}

void putLength(std::vector<std::uint8_t>& out, std::size_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putText(std::vector<std::uint8_t>& out, const std::string& text) {
    putLength(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

bool walkXiphFields(ByteSource& source, std::uint64_t offset, std::uint64_t size,
                    const std::function<bool(const std::string& key, std::uint64_t valueBytes)>& visit,
                    std::string& why) {
    std::uint8_t word[4];
    // A comment that is too short or cannot be read ends the walk with true; only an excessive
    // field count or a visit that refuses gives false.
    if (size < 8 || !source.readAt(offset, word, 4)) return true;
    std::uint64_t at = 4 + std::uint64_t{le32(word)};
    // at is 4 plus the vendor length, e.g. a 10-byte vendor puts the count word at offset 14.
    // Since size >= 8 here, size - 4 cannot wrap.
    if (at > size - 4 || !source.readAt(offset + at, word, 4)) return true;
    const std::uint32_t count = le32(word);
    if (!fieldCountBounded(count, why)) return false;
    at += 4;
    // A key is short; a longer one is no key a reader knows.
    constexpr std::uint32_t kKeyBytes = 32;
    char head[kKeyBytes];
    for (std::uint32_t i = 0; i < count && size - at >= 4; ++i) {
        if (!source.readAt(offset + at, word, 4)) return true;
        const std::uint32_t length = le32(word);
        at += 4;
        if (length > size - at) return true;
        // Only the first 32 bytes are read, so a field whose '=' lies beyond them is not visited.
        // For "BPM=128" the length is 7 and '=' sits at 3, giving 3 value bytes.
        const std::uint32_t headBytes = std::min(length, kKeyBytes);
        if (!source.readAt(offset + at, head, headBytes)) return true;
        const std::string field(head, headBytes);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos && !visit(xiphFieldKey(field), length - equals - 1)) return false;
        at += length;
    }
    return true;
}

bool parseXiphCommentBytes(const std::uint8_t* data, std::size_t size, XiphCommentBytes& out, std::string& why) {
    out = XiphCommentBytes();
    std::size_t at = 0;
    std::uint32_t length = 0;
    if (!readLength(data, size, at, length) || length > size - at) {
        why = "the comment's vendor text runs past the comment";
        return false;
    }
    out.vendor.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
    std::uint32_t count = 0;
    // Each field takes at least its length word.
    if (!readLength(data, size, at, count) || count > (size - at) / 4) {
        why = "the comment's field count exceeds what the comment holds";
        return false;
    }
    if (!fieldCountBounded(count, why)) return false;
    out.fields.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!readLength(data, size, at, length) || length > size - at) {
            why = "comment field " + std::to_string(i) + " runs past the comment";
            return false;
        }
        out.fields.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return true;
}

std::string xiphFieldKey(const std::string& field) {
    std::string key = field.substr(0, std::min(field.size(), field.find('=')));
    for (char& c : key) {
        // Only ASCII letters are folded, so "title" and "TITLE" match, while other bytes stay as
        // they are.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

std::set<std::string> changedXiphKeys(const TagLib::Ogg::FieldListMap& before, const TagLib::Ogg::FieldListMap& after) {
    std::set<std::string> changed;
    for (const auto& [key, values] : before) {
        const auto found = after.find(key);
        // A key whose value list differs in any way, including order, counts as changed.
        if (found == after.end() || !(found->second == values)) changed.insert(key.to8Bit(false));
    }
    for (const auto& [key, values] : after) {
        if (before.find(key) == before.end()) changed.insert(key.to8Bit(false));
    }
    return changed;
}

std::vector<std::uint8_t> spliceXiphComment(const XiphCommentBytes& was, const std::set<std::string>& changed,
                                            const TagLib::Ogg::FieldListMap& after) {
    std::vector<std::string> fields;
    for (const std::string& field : was.fields) {
        // Fields of unchanged keys keep their original bytes and order.
        if (changed.count(xiphFieldKey(field)) == 0) fields.push_back(field);
    }
    // Each changed key's values are appended after the kept fields, in the set's sorted key order
    // and encoded as UTF-8. A key absent from after is dropped entirely.
    for (const std::string& key : changed) {
        const auto found = after.find(TagLib::String(key, TagLib::String::Latin1));
        if (found == after.end()) continue;
        for (const TagLib::String& value : found->second) fields.push_back(key + "=" + value.to8Bit(true));
    }
    std::vector<std::uint8_t> out;
    putText(out, was.vendor);
    // Only the low 32 bits of the count are written.
    putLength(out, fields.size());
    for (const std::string& field : fields) putText(out, field);
    return out;
}

}  // namespace HV::DB
