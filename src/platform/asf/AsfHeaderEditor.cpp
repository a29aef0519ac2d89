/*
 * Edits the metadata of an ASF header held in memory by running TagLib over a byte stream rather
 * than a file. `open` checks the bytes with `walkAsfHeader` before TagLib parses them. After that,
 * `placeOf` routes each name to one of three places: a field of TagLib's tag, the audio
 * properties, or an attribute list. `get`, `count`, `modify`, `add` and `remove` all go through
 * that routing, and the write paths first use `count` to check the index. `save` has TagLib render
 * the file into the same stream, then walks the rendered header again, and the caller's buffer is
 * replaced only when that walk is sound.
 */
#include "platform/asf/AsfHeaderEditor.h"

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asfproperties.h>
#include <taglib/asftag.h>
#include <taglib/tbytevectorstream.h>

#include <cstring>
#include <iterator>
#include <limits>

#include "platform/Text.h"
#include "platform/asf/AsfHeaderLayout.h"

namespace HV::PAL {

namespace {

// How a name reaches the file.
enum class EPlace { kTitle, kAuthor, kDescription, kDuration, kBitrate, kPicture, kAttribute };

// The match is exact and case-sensitive, so a name such as "title" or "Wm/Picture" is treated as
// an ordinary attribute name.
EPlace placeOf(const std::u16string& name) {
    if (name == u"Title") return EPlace::kTitle;
    if (name == u"Author") return EPlace::kAuthor;
    if (name == u"Description") return EPlace::kDescription;
    if (name == u"Duration") return EPlace::kDuration;
    if (name == u"Bitrate") return EPlace::kBitrate;
    if (name == u"WM/Picture") return EPlace::kPicture;
    return EPlace::kAttribute;
}

// TagLib strings are built and read through UTF-8, so text passes from UTF-16 to UTF-8 and back on
// every call.
TagLib::String toTagLib(const std::u16string& text) { return TagLib::String(utf16ToUtf8(text), TagLib::String::UTF8); }

std::u16string fromTagLib(const TagLib::String& text) { return utf8ToUtf16(text.to8Bit(true)); }

// Stores the low `bytes` bytes of `value`, least significant first, and drops any higher bits. For
// example, 0x0102 with a width of 2 gives {0x02, 0x01}.
AsfAttribute numberOf(EAsfType type, std::uint64_t value, std::size_t bytes) {
    AsfAttribute a;
    a.type = type;
    for (std::size_t i = 0; i < bytes; ++i) a.value.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return a;
}

AsfAttribute fromAttribute(const TagLib::ASF::Attribute& attribute) {
    switch (attribute.type()) {
        case TagLib::ASF::Attribute::UnicodeType: return AsfAttribute::text(fromTagLib(attribute.toString()));
        case TagLib::ASF::Attribute::DWordType: return numberOf(EAsfType::kDword, attribute.toUInt(), 4);
        case TagLib::ASF::Attribute::QWordType: return numberOf(EAsfType::kQword, attribute.toULongLong(), 8);
        case TagLib::ASF::Attribute::WordType: return numberOf(EAsfType::kWord, attribute.toUShort(), 2);
        // Bools are always stored in 4 bytes here, whichever list they came from; `number()` reads
        // them back as 0 or 1.
        case TagLib::ASF::Attribute::BoolType: return numberOf(EAsfType::kBool, attribute.toBool(), 4);
        // Bytes, GUIDs and any other TagLib type arrive as their raw bytes, typed as binary.
        default: {
            const TagLib::ByteVector bytes = attribute.toByteVector();
            return AsfAttribute::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
    }
}

// Casting to the TagLib number type keeps only that type's width of `number()`. `kBinary` and any
// unknown type go out as raw bytes.
TagLib::ASF::Attribute toAttribute(const AsfAttribute& a) {
    switch (a.type) {
        case EAsfType::kString: return TagLib::ASF::Attribute(toTagLib(a.text()));
        case EAsfType::kDword: return TagLib::ASF::Attribute(static_cast<unsigned int>(a.number()));
        case EAsfType::kQword: return TagLib::ASF::Attribute(static_cast<unsigned long long>(a.number()));
        case EAsfType::kWord: return TagLib::ASF::Attribute(static_cast<unsigned short>(a.number()));
        case EAsfType::kBool: return TagLib::ASF::Attribute(a.number() != 0);
        default:
            return TagLib::ASF::Attribute(TagLib::ByteVector(reinterpret_cast<const char*>(a.value.data()),
                                                             static_cast<unsigned int>(a.value.size())));
    }
}

}  // namespace

// The stored bytes include the terminating NUL copied from `c_str`. For example, "ab" becomes 3
// code units, which is 6 bytes.
AsfAttribute AsfAttribute::text(const std::u16string& text) {
    AsfAttribute a;
    a.type = EAsfType::kString;
    a.value.resize((text.size() + 1) * sizeof(char16_t));
    std::memcpy(a.value.data(), text.c_str(), a.value.size());
    return a;
}

AsfAttribute AsfAttribute::dword(std::uint32_t value) { return numberOf(EAsfType::kDword, value, 4); }

AsfAttribute AsfAttribute::binary(std::vector<std::uint8_t> bytes) {
    AsfAttribute a;
    a.type = EAsfType::kBinary;
    a.value = std::move(bytes);
    return a;
}

std::u16string AsfAttribute::text() const {
    if (type != EAsfType::kString) return {};
    // An odd trailing byte is dropped by the division. With no NUL at all, `find` yields npos and
    // the whole text is kept.
    std::u16string out(value.size() / sizeof(char16_t), u'\0');
    std::memcpy(out.data(), value.data(), out.size() * sizeof(char16_t));
    return out.substr(0, out.find(u'\0'));
}

std::uint64_t AsfAttribute::number() const {
    if (type != EAsfType::kDword && type != EAsfType::kQword && type != EAsfType::kWord && type != EAsfType::kBool)
        return 0;
    std::uint64_t v = 0;
    // Reads from the last byte down to the first, so byte 0 ends up lowest. With more than 8
    // bytes, the high-index ones shift out and are lost.
    for (std::size_t i = value.size(); i > 0; --i) v = v << 8 | value[i - 1];
    return v;
}

class AsfHeaderEditor::Impl {
public:
    // The bytes are copied into TagLib's own buffer. `stream` is declared before `file`, so it is
    // built first and destroyed last. The `true` asks TagLib to read the audio properties as well.
    explicit Impl(std::vector<std::uint8_t> bytes)
        : stream(TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()))),
          file(&stream, true) {}

    TagLib::ASF::Tag* tag() { return file.tag(); }

    TagLib::ByteVectorStream stream;
    TagLib::ASF::File file;
};

AsfHeaderEditor::AsfHeaderEditor() = default;
AsfHeaderEditor::~AsfHeaderEditor() = default;

bool AsfHeaderEditor::open(std::vector<std::uint8_t> file) {
    // Dropping the earlier file first means a failed open leaves no file open at all.
    impl_.reset();
    // TagLib sizes its byte vectors with unsigned int, so larger input cannot be wrapped.
    if (file.size() > std::numeric_limits<unsigned int>::max()) return false;
    // The parser reads what the header says and saves over as many bytes as
    // it states: it gets no header that does not hold what it says.
    if (walkAsfHeader(file.data(), file.size(), file.size()).state != EAsfHeaderState::kSound) return false;
    impl_ = std::make_unique<Impl>(std::move(file));
    if (impl_->file.isValid() && impl_->tag()) return true;
    impl_.reset();
    return false;
}

bool AsfHeaderEditor::get(const std::u16string& name, AsfAttribute& out) const {
    if (!impl_) return false;
    TagLib::ASF::Tag& tag = *impl_->tag();
    const TagLib::ASF::Properties* properties = impl_->file.audioProperties();
    switch (placeOf(name)) {
        // `out` holds the text even when it is empty, but an empty field reports false, so `count`
        // sees 0.
        case EPlace::kTitle: out = AsfAttribute::text(fromTagLib(tag.title())); return !tag.title().isEmpty();
        case EPlace::kAuthor: out = AsfAttribute::text(fromTagLib(tag.artist())); return !tag.artist().isEmpty();
        case EPlace::kDescription: out = AsfAttribute::text(fromTagLib(tag.comment())); return !tag.comment().isEmpty();
        case EPlace::kDuration:
            if (!properties) return false;
            // Milliseconds times 10000 gives 100 ns units; for example, 3000 ms becomes
            // 30,000,000.
            out = numberOf(EAsfType::kQword, static_cast<std::uint64_t>(properties->lengthInMilliseconds()) * 10000u, 8);
            return true;
        case EPlace::kBitrate:
            if (!properties) return false;
            // TagLib reports kilobits per second; for example, 128 becomes 128,000 bits per
            // second.
            out = AsfAttribute::dword(static_cast<std::uint32_t>(properties->bitrate()) * 1000u);
            return true;
        case EPlace::kPicture: {
            // Only the first picture is returned, and only its image bytes, not its type or
            // description.
            const TagLib::ASF::AttributeList list = tag.attribute("WM/Picture");
            if (list.isEmpty()) return false;
            const TagLib::ByteVector bytes = list.front().toPicture().picture();
            out = AsfAttribute::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            return true;
        }
        case EPlace::kAttribute: {
            const TagLib::ASF::AttributeList list = tag.attribute(toTagLib(name));
            if (list.isEmpty()) return false;
            out = fromAttribute(list.front());
            return true;
        }
    }
    return false;
}

std::size_t AsfHeaderEditor::count(const std::u16string& name) const {
    AsfAttribute unused;
    if (!impl_) return 0;
    switch (placeOf(name)) {
        case EPlace::kAttribute:
        // Duration and Bitrate count 1 whenever audio properties exist, because `get` succeeds for
        // them.
        case EPlace::kPicture: return impl_->tag()->attribute(toTagLib(name)).size();
        default: return get(name, unused) ? 1 : 0;
    }
}

bool AsfHeaderEditor::modify(const std::u16string& name, std::size_t index, const AsfAttribute& value) {
    // Checking `count` also rejects any name with no entries. For the three text fields, only
    // index 0 of a non-empty field passes.
    if (!impl_ || index >= count(name)) return false;
    TagLib::ASF::Tag& tag = *impl_->tag();
    switch (placeOf(name)) {
        case EPlace::kTitle:
        case EPlace::kAuthor:
        // The value's type is not checked: a non-string value yields empty text and clears the
        // field.
        case EPlace::kDescription: return modifyText(name, value);
        case EPlace::kDuration:
        case EPlace::kBitrate:
        case EPlace::kPicture: return false;
        case EPlace::kAttribute: {
            // `list` is a copy, so the changed entry takes effect only when `setAttribute` writes
            // the whole list back.
            TagLib::ASF::AttributeList list = tag.attribute(toTagLib(name));
            list[static_cast<unsigned int>(index)] = toAttribute(value);
            tag.setAttribute(toTagLib(name), list);
            return true;
        }
    }
    return false;
}

bool AsfHeaderEditor::add(const std::u16string& name, const AsfAttribute& value) {
    if (!impl_) return false;
    switch (placeOf(name)) {
        case EPlace::kTitle:
        case EPlace::kAuthor:
        // A text field can be added only while it is empty; otherwise the caller must use
        // `modify`.
        case EPlace::kDescription: return count(name) == 0 && modifyText(name, value);
        // `addAttribute` appends, so the new attribute's index is the old count. A picture falls
        // to the default case and cannot be added.
        case EPlace::kAttribute: impl_->tag()->addAttribute(toTagLib(name), toAttribute(value)); return true;
        default: return false;
    }
}

bool AsfHeaderEditor::modifyText(const std::u16string& name, const AsfAttribute& value) {
    TagLib::ASF::Tag& tag = *impl_->tag();
    const TagLib::String text = toTagLib(value.text());
    // Any name other than Title or Author sets the comment, so callers pass only the three text
    // names.
    if (name == u"Title") tag.setTitle(text);
    else if (name == u"Author") tag.setArtist(text);
    else tag.setComment(text);
    return true;
}

bool AsfHeaderEditor::remove(const std::u16string& name, std::size_t index) {
    if (!impl_ || index >= count(name)) return false;
    TagLib::ASF::Tag& tag = *impl_->tag();
    switch (placeOf(name)) {
        case EPlace::kTitle:
        case EPlace::kAuthor:
        // Removing a text field clears it, after which its `count` is 0.
        case EPlace::kDescription: return modifyText(name, AsfAttribute::text(u""));
        case EPlace::kAttribute:
        case EPlace::kPicture: {
            TagLib::ASF::AttributeList list = tag.attribute(toTagLib(name));
            auto at = list.begin();
            std::advance(at, static_cast<long>(index));
            list.erase(at);
            // An emptied list is removed outright, so an empty entry is never written back.
            if (list.isEmpty()) tag.removeItem(toTagLib(name));
            else tag.setAttribute(toTagLib(name), list);
            return true;
        }
        default: return false;
    }
}

bool AsfHeaderEditor::save(std::vector<std::uint8_t>& file, std::string& why) {
    // `file.save()` renders the whole file back into `stream`, not onto disk.
    if (!impl_ || !impl_->file.save()) {
        why = "the new ASF header could not be made";
        return false;
    }
    const TagLib::ByteVector* bytes = impl_->stream.data();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    // What the parser rendered must read as it meant it: a length it could
    // not fit in its field, or a header beyond the bounds, is not kept.
    const AsfHeaderLayout layout = walkAsfHeader(data, bytes->size(), bytes->size());
    if (layout.state != EAsfHeaderState::kSound) {
        why = "the new ASF header would not be sound: " + layout.why;
        return false;
    }
    // `file` is replaced only on success; every failure path above leaves the caller's bytes
    // untouched.
    file.assign(data, data + bytes->size());
    return true;
}

}  // namespace HV::PAL
