// The bytes of a Vorbis comment (the body of an Ogg Vorbis comment header,
// a FLAC VORBIS_COMMENT block): a vendor text, then "KEY=value" fields, each
// with its little-endian 32-bit length. A write splices them: the fields of
// every key the write did not change stay byte for byte and in their order
// (keys other programs wrote in lower case, pictures, values TagLib would
// re-encode), and the changed keys' values follow them.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <taglib/xiphcomment.h>

namespace HV::DB {

class ByteSource;

// The most fields a comment may declare. A real file's comment holds some
// dozens; TagLib takes a few hundred bytes for each field however short it
// is, so a comment of many tiny fields would make it hold tens of times the
// comment's own size.
constexpr std::uint32_t kMaxXiphCommentFields = 8192;

// Walks the fields of the comment of size bytes at offset as TagLib reads
// them, from their lengths and keys alone: visit gets each field's key (in
// upper case) and the bytes of its value. The walk ends where a length runs
// past the comment. False, with why, when the comment declares more than
// kMaxXiphCommentFields fields or visit gives false (and says why); a
// comment whose vendor text or field count runs past it has no field.
bool walkXiphFields(ByteSource& source, std::uint64_t offset, std::uint64_t size,
                    const std::function<bool(const std::string& key, std::uint64_t valueBytes)>& visit,
                    std::string& why);

struct XiphCommentBytes {
    std::string vendor;
    std::vector<std::string> fields;  // "KEY=value" as stored
};

// The comment at the start of data; false, with why, when a length runs past
// what remains or it declares more than kMaxXiphCommentFields fields. Every
// length is checked before anything is taken.
bool parseXiphCommentBytes(const std::uint8_t* data, std::size_t size, XiphCommentBytes& out, std::string& why);

// A field's key in upper case (ASCII), as TagLib keys its fields.
std::string xiphFieldKey(const std::string& field);

// The keys whose values differ between two states of a comment.
std::set<std::string> changedXiphKeys(const TagLib::Ogg::FieldListMap& before, const TagLib::Ogg::FieldListMap& after);

// The comment was gives with the fields of the changed keys replaced by
// their values in after (UTF-8), appended behind the fields kept.
std::vector<std::uint8_t> spliceXiphComment(const XiphCommentBytes& was, const std::set<std::string>& changed,
                                            const TagLib::Ogg::FieldListMap& after);

}  // namespace HV::DB
