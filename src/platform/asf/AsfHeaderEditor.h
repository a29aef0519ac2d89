// Named attributes of an ASF (WMA) file's header, as a media runtime's
// metadata editor offers them: the first attribute of a name, the indices
// of every attribute of that name, modify one by index, add one, remove one
// by index, and the file with the changed header. The editor works on the
// file's bytes in memory and never touches a file: the caller decides where
// the new bytes go. It takes only bytes whose header is sound and within the
// bounds (AsfHeaderLayout.h), and makes only such a header.
//
// Types are the runtime's codes. "Title", "Author" and "Description" are
// the strings of the content description; "Duration" (a QWORD in 100 ns)
// and "Bitrate" (a DWORD in bits per second) are read-only values of the
// audio properties; "WM/Picture" gives the bytes of the picture it holds;
// every other name is an attribute of the header's extended content or
// metadata library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace HV::PAL {

enum class EAsfType : std::uint16_t { kDword = 0, kString = 1, kBinary = 2, kBool = 3, kQword = 4, kWord = 5 };

struct AsfAttribute {
    EAsfType type = EAsfType::kBinary;
    // A string as UTF-16 code units with its terminating NUL, in the byte
    // order of the machine; a number as its value in little-endian bytes;
    // binary as it is.
    std::vector<std::uint8_t> value;

    static AsfAttribute text(const std::u16string& text);
    static AsfAttribute dword(std::uint32_t value);
    static AsfAttribute binary(std::vector<std::uint8_t> bytes);
    // The text of a string up to its NUL; empty for another type.
    std::u16string text() const;
    // The value of a DWORD, QWORD or WORD; 0 for another type.
    std::uint64_t number() const;
    bool operator==(const AsfAttribute& other) const { return type == other.type && value == other.value; }
};

class AsfHeaderEditor {
public:
    AsfHeaderEditor();
    ~AsfHeaderEditor();
    AsfHeaderEditor(const AsfHeaderEditor&) = delete;
    AsfHeaderEditor& operator=(const AsfHeaderEditor&) = delete;

    // Opens the bytes of a file (the header object alone will do); false
    // when they are no ASF file, or its header is not sound or beyond a
    // bound.
    bool open(std::vector<std::uint8_t> file);
    // The first attribute of the name; false when there is none.
    bool get(const std::u16string& name, AsfAttribute& out) const;
    // How many attributes of the name there are; their indices run from 0.
    std::size_t count(const std::u16string& name) const;
    // false when the index is none of the name's or the name is read-only.
    bool modify(const std::u16string& name, std::size_t index, const AsfAttribute& value);
    bool add(const std::u16string& name, const AsfAttribute& value);
    bool remove(const std::u16string& name, std::size_t index);
    // The file with the header as changed; false, with why, when it cannot
    // be made, or the new header would not be sound or beyond a bound.
    bool save(std::vector<std::uint8_t>& file, std::string& why);

private:
    class Impl;
    // Sets one of the content description's strings.
    bool modifyText(const std::u16string& name, const AsfAttribute& value);
    std::unique_ptr<Impl> impl_;
};

}  // namespace HV::PAL
