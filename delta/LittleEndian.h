#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Fixed-width little-endian fields of the chunk index.
namespace patchmere::littleEndian {

template <typename T> void append(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

/// The field of type T at offset; the caller has checked that bytes hold it.
template <typename T> T read(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        value = value << 8 | bytes[offset + i];
    return static_cast<T>(value);
}

} // namespace patchmere::littleEndian
