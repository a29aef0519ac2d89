// Byte strings built and read by hand in tests: little-endian 32-bit words,
// as the container and the thumbnail files store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bytes {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t wordAt(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

inline void putWord(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void appendWord(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void appendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes word(std::uint32_t v) {
    Bytes b;
    appendWord(b, v);
    return b;
}

}  // namespace bytes
