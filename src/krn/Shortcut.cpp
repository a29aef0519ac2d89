/*
 * Reads the paths out of a shortcut file and turns them into a FileName. parseShortcut checks the
 * 0x4C-byte header and kLinkClsid, then skips the target ID list. It takes the local path from the
 * link info and reads the counted name and relative-path strings in order. Every read goes through
 * ByteView, which reports instead of overrunning. resolveShortcut reads the whole file up to
 * kMaxShortcutFileBytes and prefers the local path, otherwise joining the relative path to the
 * link's folder. It then fills out as a folder or a file and records the link as the origin.
 */
#include "krn/Shortcut.h"

#include <cstdio>
#include <vector>

#include "krn/TextConversion.h"
#include "platform/Files.h"

namespace HV::KRN {

namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Bits of the flags word at offset 20 of the header.
enum : std::uint32_t {
    kHasLinkTargetIdList = 1u << 0,
    kHasLinkInfo = 1u << 1,
    kHasName = 1u << 2,
    kHasRelativePath = 1u << 3,
    kIsUnicode = 1u << 7,
    kForceNoLinkInfo = 1u << 8
};

constexpr std::uint32_t kVolumeIdAndLocalBasePath = 1u << 0;
constexpr std::uint32_t kLinkInfoMinHeaderSize = 0x1C;
constexpr std::uint32_t kLinkInfoUnicodeHeaderSize = 0x24;

// A bounded view of the bytes: every read says whether it fitted.
class ByteView {
public:
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    bool has(std::size_t offset, std::size_t count) const {
        // Written as count <= size - offset after checking the offset, so offset + count can never
        // wrap. has(size, 0) is true.
        return offset <= size_ && count <= size_ - offset;
    }
    bool u16(std::size_t offset, std::uint32_t& out) const {
        if (!has(offset, 2)) return false;
        out = static_cast<std::uint32_t>(data_[offset]) | (static_cast<std::uint32_t>(data_[offset + 1]) << 8);
        return true;
    }
    bool u32(std::size_t offset, std::uint32_t& out) const {
        if (!has(offset, 4)) return false;
        out = 0;
        // Assembles little-endian: byte 3 goes in first and ends up highest.
        for (int i = 3; i >= 0; --i) out = (out << 8) | data_[offset + static_cast<std::size_t>(i)];
        return true;
    }
    // Unchecked. Callers confirm the range with has before taking a sub-view.
    ByteView sub(std::size_t offset, std::size_t count) const { return ByteView(data_ + offset, count); }
    const std::uint8_t* data() const { return data_; }

    // A NUL-terminated byte string at offset (Windows-1252); the NUL must lie inside the view.
    bool ansiString(std::size_t offset, WString& out) const {
        // No NUL before the end of the view means failure, so a string never runs past its
        // structure.
        for (std::size_t end = offset; end < size_; ++end) {
            if (data_[end] == 0) {
                out = decodeText(TextRef(reinterpret_cast<const char*>(data_ + offset), end - offset),
                                 kTextEncodingWindows1252);
                return true;
            }
        }
        return false;
    }
    // A NUL-terminated little-endian UTF-16 string at offset, inside the view.
    bool unicodeString(std::size_t offset, WString& out) const {
        out.clear();
        // Stops once two bytes no longer fit. An unterminated string leaves out empty and fails.
        for (std::size_t at = offset; has(at, 2); at += 2) {
            std::uint32_t unit = 0;
            u16(at, unit);
            if (unit == 0) return true;
            out.push_back(static_cast<WChar>(unit));
        }
        out.clear();
        return false;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The local path of the link info structure (which must fill the whole view).
bool parseLinkInfo(const ByteView& info, WString& localPath) {
    std::uint32_t headerSize = 0, flags = 0, baseOffset = 0, suffixOffset = 0;
    // Offsets inside the link info: header size at 4, flags at 8, ANSI base path at 16, ANSI
    // suffix at 24. The size at 0 was checked by the caller.
    if (!info.u32(4, headerSize) || !info.u32(8, flags) || !info.u32(16, baseOffset) ||
        !info.u32(24, suffixOffset))
        return false;
    if (headerSize < kLinkInfoMinHeaderSize || headerSize > info.size()) return false;
    if (!(flags & kVolumeIdAndLocalBasePath)) return true;  // a network link: no local path

    std::uint32_t baseOffsetUnicode = 0, suffixOffsetUnicode = 0;
    // The Unicode offsets at 28 and 32 exist only in headers of at least 0x24 bytes. Otherwise
    // both stay 0 and the ANSI strings are used.
    if (headerSize >= kLinkInfoUnicodeHeaderSize &&
        (!info.u32(28, baseOffsetUnicode) || !info.u32(32, suffixOffsetUnicode)))
        return false;

    // Strings lie behind the header, inside the structure. A zero suffix
    // offset is taken as "no suffix".
    auto stringAt = [&](std::uint32_t offset, bool unicode, WString& out) {
        out.clear();
        if (offset == 0) return true;
        // A string must start past the header and inside the structure. The string readers then
        // keep its end inside too.
        if (offset < headerSize || offset >= info.size()) return false;
        return unicode ? info.unicodeString(offset, out) : info.ansiString(offset, out);
    };
    WString base, suffix;
    // A Unicode base path wins. Without one, a non-zero ANSI base offset is required.
    if (baseOffsetUnicode != 0) {
        if (!stringAt(baseOffsetUnicode, true, base)) return false;
    } else if (baseOffset == 0 || !stringAt(baseOffset, false, base)) {
        return false;
    }
    if (suffixOffsetUnicode != 0) {
        if (!stringAt(suffixOffsetUnicode, true, suffix)) return false;
    } else if (!stringAt(suffixOffset, false, suffix)) {
        return false;
    }
    localPath = base + suffix;
    return true;
}

// One counted string of the string data at pos, advancing pos.
bool countedString(const ByteView& bytes, std::size_t& pos, bool unicode, WString& out) {
    std::uint32_t count = 0;
    if (!bytes.u16(pos, count)) return false;
    pos += 2;
    // The count is in characters: 5 Unicode characters take 10 bytes.
    const std::size_t byteCount = static_cast<std::size_t>(count) * (unicode ? 2 : 1);
    if (!bytes.has(pos, byteCount)) return false;
    if (unicode) {
        out.clear();
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t unit = 0;
            bytes.u16(pos + 2 * i, unit);
            out.push_back(static_cast<WChar>(unit));
        }
    } else {
        out = decodeText(TextRef(reinterpret_cast<const char*>(bytes.data() + pos), byteCount),
                         kTextEncodingWindows1252);
    }
    pos += byteCount;
    // A path ends at a NUL (the platform refuses paths holding one).
    const std::size_t nul = out.find(u'\0');
    if (nul != WString::npos) out.resize(nul);
    return true;
}

bool isSeparator(WChar c) { return c == u'\\' || c == u'/'; }

// The relative path against the link's own folder, "." and ".." folded away
// as Windows does with such paths (".." never climbs above the root).
WString joinRelative(const WString& linkPath, const WString& relative) {
    if (relative.empty()) return WString();
    // A path starting with a separator or holding ':' second, such as "C:x", is returned
    // unchanged.
    if (isSeparator(relative[0]) || (relative.size() >= 2 && relative[1] == u':')) return relative;

    const FileName link(linkPath);
    const WString& directory = link.directory();
    const bool rooted = !directory.empty() && isSeparator(directory[0]);
    std::vector<WString> parts;
    auto addComponents = [&parts, rooted](const WString& text) {
        std::size_t start = 0;
        // Using <= also visits the empty part after a trailing separator. start = end + 1 then
        // ends the loop.
        while (start <= text.size()) {
            std::size_t end = start;
            while (end < text.size() && !isSeparator(text[end])) ++end;
            const WString part = text.substr(start, end - start);
            // ".." removes the last real part. With none left it is kept in a relative folder and
            // dropped in a rooted one. Example: folder "\a" with "..\..\b" gives "\b" after the
            // volume.
            if (part == u"..") {
                if (!parts.empty() && parts.back() != u"..") parts.pop_back();
                else if (!rooted) parts.push_back(part);
            } else if (!part.empty() && part != u".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
    };
    addComponents(directory);
    addComponents(relative);

    WString result = link.volume();
    if (rooted) result += u'\\';
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += u'\\';
        result += parts[i];
    }
    // A trailing separator on the relative path survives the rebuild.
    if (isSeparator(relative.back()) && !parts.empty()) result += u'\\';
    return result;
}

bool readSmallFile(const WString& path, std::vector<std::uint8_t>& out) {
    std::FILE* file = PAL::openFile(path, "rb");
    if (!file) return false;
    std::uint64_t size = 0;
    // The size is checked against the cap before any memory is allocated.
    bool ok = PAL::fileSize(file, size) && size <= kMaxShortcutFileBytes;
    if (ok) {
        out.resize(static_cast<std::size_t>(size));
        // An empty file reads nothing and still succeeds.
        ok = out.empty() || std::fread(out.data(), 1, out.size(), file) == out.size();
    }
    std::fclose(file);
    return ok;
}

}  // namespace

bool parseShortcut(const std::uint8_t* data, std::size_t size, ShortcutPaths& out) {
    out = ShortcutPaths();
    if (!data) return false;
    const ByteView bytes(data, size);

    std::uint32_t headerSize = 0, flags = 0;
    // The full header must be present before kLinkClsid is compared at offsets 4..19 and the flags
    // are read at 20.
    if (!bytes.u32(0, headerSize) || headerSize != kHeaderSize || !bytes.has(0, kHeaderSize)) return false;
    for (std::size_t i = 0; i < sizeof(kLinkClsid); ++i)
        if (data[4 + i] != kLinkClsid[i]) return false;
    bytes.u32(20, flags);
    std::size_t pos = kHeaderSize;

    if (flags & kHasLinkTargetIdList) {
        std::uint32_t idListSize = 0;
        // The ID list is a 16-bit size followed by that many bytes, skipped whole.
        if (!bytes.u16(pos, idListSize) || !bytes.has(pos + 2, idListSize)) return false;
        pos += 2 + idListSize;
    }

    WString localPath;
    if (flags & kHasLinkInfo) {
        std::uint32_t linkInfoSize = 0;
        // The link info size counts itself, so the sub-view covers exactly the structure.
        if (!bytes.u32(pos, linkInfoSize) || linkInfoSize < kLinkInfoMinHeaderSize ||
            !bytes.has(pos, linkInfoSize))
            return false;
        if (!parseLinkInfo(bytes.sub(pos, linkInfoSize), localPath)) return false;
        pos += linkInfoSize;
    }

    // The string data comes in a fixed order; the name precedes the relative path.
    const bool unicode = (flags & kIsUnicode) != 0;
    WString text;
    if ((flags & kHasName) && !countedString(bytes, pos, unicode, text)) return false;
    WString relativePath;
    if ((flags & kHasRelativePath) && !countedString(bytes, pos, unicode, relativePath)) return false;

    // With kForceNoLinkInfo the parsed local path is dropped and only the relative path remains.
    if (!(flags & kForceNoLinkInfo)) out.localBasePath = localPath;
    out.relativePath = relativePath;
    // A shortcut with no path at all fails and leaves out empty.
    if (out.localBasePath.empty() && out.relativePath.empty()) {
        out = ShortcutPaths();
        return false;
    }
    return true;
}

bool resolveShortcut(const WString& linkPath, FileName& out, bool /*noUserInterface*/) {
    std::vector<std::uint8_t> bytes;
    if (linkPath.empty() || !readSmallFile(linkPath, bytes)) return false;
    ShortcutPaths paths;
    if (!parseShortcut(bytes.data(), bytes.size(), paths)) return false;
    const WString target =
        !paths.localBasePath.empty() ? paths.localBasePath : joinRelative(linkPath, paths.relativePath);
    out.clear();
    if (target.empty()) return false;

    PAL::FileStatus status;
    const bool isFolder = PAL::getStatus(target, status) && status.type == PAL::FileStatus::Type::Directory;
    // Only an existing folder goes through setDirectory. Anything else, including a missing
    // target, is parsed as a file path.
    const bool parsed = isFolder ? out.setDirectory(target, true) : out.setPathChecked(target);
    if (!parsed) {
        out.clear();
        return false;
    }
    // Done only after a successful parse, so a failed call leaves out cleared.
    out.setShortcutOrigin(FileName(linkPath));
    return true;
}

}  // namespace HV::KRN
