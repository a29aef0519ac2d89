#include "platform/asf/AsfHeaderLayout.h"

#include <algorithm>
#include <cstring>

namespace HV::PAL {

const AsfGuid kAsfHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

namespace {

// The objects the parser reads field by field; it takes every other one as
// bytes.
const AsfGuid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const AsfGuid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                             0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
const AsfGuid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Within the header extension only.
const AsfGuid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                           0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
const AsfGuid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                  0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// The content description's five string lengths.
constexpr std::uint64_t kContentDescriptionFields = 10;
// The header extension's reserved GUID and word, and the size of its data.
constexpr std::uint64_t kHeaderExtensionFields = 22;

// Where an attribute list lies: its fields differ by object.
enum class EAttributeList { kExtendedContent, kMetadata, kMetadataLibrary };

std::uint64_t littleEndian(const std::uint8_t* p, int count) {
    std::uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void putLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

AsfGuid guidAt(const std::uint8_t* p) {
    AsfGuid g;
    std::memcpy(g.data(), p, g.size());
    return g;
}

// The bytes an attribute's value takes, by its type code as stored, as the
// parser reads it: a number its width whatever the size field says, a text,
// bytes or a GUID the size field's count. -1 when the size field disagrees
// with the type, or the type is none the parser knows (it reads no value
// then, so only an empty one lies where it expects).
std::int64_t valueBytes(std::uint64_t type, std::uint64_t size, EAttributeList list) {
    std::uint64_t width = 0;
    switch (type) {
        case 0:  // text
        case 1:  // bytes
        case 6:  // GUID
            return static_cast<std::int64_t>(size);
        case 2: width = list == EAttributeList::kExtendedContent ? 4 : 2; break;  // bool
        case 3: width = 4; break;   // DWORD
        case 4: width = 8; break;   // QWORD
        case 5: width = 2; break;   // WORD
        default: width = 0; break;
    }
    return size == width ? static_cast<std::int64_t>(width) : -1;
}

class Walker {
public:
    Walker(const std::uint8_t* bytes, AsfHeaderLayout& out) : bytes_(bytes), out_(out) {}

    // Whether the header's objects in [at, end) are walked without passing a
    // bound; end stops the walk where an object would run past it.
    bool walkObjects(std::uint64_t at, std::uint64_t end) {
        while (end - at >= kAsfObjectHeaderBytes) {
            const std::uint64_t size = littleEndian(bytes_ + at + 16, 8);
            if (size < kAsfObjectHeaderBytes || size > end - at) break;
            if (!countObject()) return false;
            AsfHeaderObject object{guidAt(bytes_ + at), {at, size}, true};
            const std::uint64_t payload = at + kAsfObjectHeaderBytes;
            if (object.guid == kContentDescription) {
                object.sound = contentDescriptionFills(payload, at + size);
            } else if (object.guid == kExtendedContentDescription) {
                object.sound = attributesFill(payload, at + size, EAttributeList::kExtendedContent);
            } else if (object.guid == kHeaderExtension) {
                object.sound = headerExtensionFills(payload, at + size);
            } else {
                out_.unedited.push_back(object.bytes);
            }
            if (failed_) return false;
            out_.objects.push_back(object);
            at += size;
        }
        walkedTo_ = at;
        return true;
    }

    std::uint64_t walkedTo() const { return walkedTo_; }

private:
    std::uint64_t word(std::uint64_t at) const { return littleEndian(bytes_ + at, 2); }

    bool countObject() {
        if (++objects_ <= kMaxAsfHeaderObjects) return true;
        refuse("the ASF header holds more than " + std::to_string(kMaxAsfHeaderObjects) + " objects");
        return false;
    }

    void refuse(const std::string& why) {
        out_.state = EAsfHeaderState::kRefused;
        out_.why = why;
        failed_ = true;
    }

    bool contentDescriptionFills(std::uint64_t at, std::uint64_t end) const {
        if (end - at < kContentDescriptionFields) return false;
        std::uint64_t strings = 0;
        for (int i = 0; i < 5; ++i) strings += word(at + 2 * static_cast<std::uint64_t>(i));
        return kContentDescriptionFields + strings == end - at;
    }

    // Whether the attribute list in [at, end) holds its count of attributes
    // and nothing more. Every count is added up, whether the list holds what
    // it says or not: the parser makes as many attributes as it is told.
    bool attributesFill(std::uint64_t at, std::uint64_t end, EAttributeList list) {
        if (end - at < 2) return false;
        const std::uint64_t count = word(at);
        attributes_ += count;
        if (attributes_ > kMaxAsfAttributes) {
            refuse("the objects of the ASF header count more than " + std::to_string(kMaxAsfAttributes) +
                   " attributes");
            return false;
        }
        at += 2;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t name = 0, type = 0, size = 0;
            if (list == EAttributeList::kExtendedContent) {
                // name length, name, type, value size
                if (end - at < 2) return false;
                name = word(at);
                if (end - at - 2 < name + 4) return false;
                type = word(at + 2 + name);
                size = word(at + 4 + name);
                at += 6 + name;
            } else {
                // language or reserved, stream, name length, type, value size, name
                if (end - at < 12) return false;
                name = word(at + 4);
                type = word(at + 6);
                size = littleEndian(bytes_ + at + 8, 4);
                if (end - at - 12 < name) return false;
                at += 12 + name;
            }
            const std::int64_t value = valueBytes(type, size, list);
            if (value < 0 || static_cast<std::uint64_t>(value) > end - at) return false;
            at += static_cast<std::uint64_t>(value);
        }
        return at == end;
    }

    bool headerExtensionFills(std::uint64_t at, std::uint64_t end) {
        if (end - at < kHeaderExtensionFields) return false;
        if (littleEndian(bytes_ + at + 18, 4) != end - at - kHeaderExtensionFields) return false;
        bool sound = true;
        at += kHeaderExtensionFields;
        while (at < end) {
            if (end - at < kAsfObjectHeaderBytes) return false;
            const std::uint64_t size = littleEndian(bytes_ + at + 16, 8);
            if (size < kAsfObjectHeaderBytes || size > end - at) return false;
            if (!countObject()) return false;
            const AsfGuid guid = guidAt(bytes_ + at);
            const std::uint64_t payload = at + kAsfObjectHeaderBytes;
            if (guid == kMetadata) {
                sound = attributesFill(payload, at + size, EAttributeList::kMetadata) && sound;
            } else if (guid == kMetadataLibrary) {
                sound = attributesFill(payload, at + size, EAttributeList::kMetadataLibrary) && sound;
            } else {
                out_.unedited.push_back({at, size});
            }
            if (failed_) return false;
            at += size;
        }
        return sound;
    }

    const std::uint8_t* bytes_;
    AsfHeaderLayout& out_;
    std::size_t objects_ = 0;
    std::size_t attributes_ = 0;
    std::uint64_t walkedTo_ = 0;
    bool failed_ = false;
};

}  // namespace

AsfHeaderLayout walkAsfHeader(const std::uint8_t* bytes, std::size_t count, std::uint64_t fileSize) {
    AsfHeaderLayout out;
    if (count < kAsfHeaderFieldBytes || guidAt(bytes) != kAsfHeaderGuid) return out;
    out.size = littleEndian(bytes + 16, 8);
    out.count = static_cast<std::uint32_t>(littleEndian(bytes + 24, 4));
    std::memcpy(out.reserved.data(), bytes + 28, out.reserved.size());
    if (out.size < kAsfHeaderFieldBytes) return out;
    if (out.size > kMaxAsfHeaderBytes) {
        out.state = EAsfHeaderState::kRefused;
        out.why = "the ASF header object of " + std::to_string(out.size) + " bytes is larger than the " +
                  std::to_string(kMaxAsfHeaderBytes) + " bytes a tag edit takes into memory";
        return out;
    }
    Walker walker(bytes, out);
    if (!walker.walkObjects(kAsfHeaderFieldBytes, std::min<std::uint64_t>(out.size, count))) return out;

    out.state = EAsfHeaderState::kUnsound;
    const auto unsound = std::find_if(out.objects.begin(), out.objects.end(),
                                      [](const AsfHeaderObject& o) { return !o.sound; });
    if (out.size > fileSize) {
        out.why = "the ASF header object of " + std::to_string(out.size) + " bytes runs past the end of the file at " +
                  std::to_string(fileSize);
    } else if (walker.walkedTo() != out.size) {
        out.why = "the bytes of the ASF header from offset " + std::to_string(walker.walkedTo()) +
                  " on are no whole object";
    } else if (out.objects.size() != out.count) {
        out.why = "the ASF header counts " + std::to_string(out.count) + " objects but holds " +
                  std::to_string(out.objects.size());
    } else if (unsound != out.objects.end()) {
        out.why = "the object at offset " + std::to_string(unsound->bytes.offset) +
                  " of the ASF header does not hold what its fields say";
    } else {
        out.state = EAsfHeaderState::kSound;
    }
    return out;
}

std::vector<std::uint8_t> soundAsfHeader(const std::uint8_t* bytes, const AsfHeaderLayout& layout) {
    std::uint64_t size = kAsfHeaderFieldBytes;
    std::uint32_t count = 0;
    for (const AsfHeaderObject& o : layout.objects) {
        if (!o.sound) continue;
        size += o.bytes.size;
        ++count;
    }
    std::vector<std::uint8_t> out(kAsfHeaderGuid.begin(), kAsfHeaderGuid.end());
    out.reserve(size);
    putLittleEndian(out, size, 8);
    putLittleEndian(out, count, 4);
    out.insert(out.end(), layout.reserved.begin(), layout.reserved.end());
    for (const AsfHeaderObject& o : layout.objects) {
        if (o.sound) out.insert(out.end(), bytes + o.bytes.offset, bytes + o.bytes.offset + o.bytes.size);
    }
    return out;
}

}  // namespace HV::PAL
