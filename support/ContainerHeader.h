#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>

namespace patchmere {

/// The 4-byte header that opens a .zlib container: the uncompressed size as a signed 32-bit
/// little-endian integer. The zlib stream follows it directly.
struct ContainerHeader {
    static constexpr std::size_t Size = 4;

    /// The header for a file of uncompressedSize bytes.
    static std::array<std::uint8_t, Size> encode(std::int32_t uncompressedSize);
    /// The size stated by the first four bytes of a container held in memory.
    static std::int32_t decode(std::span<const std::uint8_t, Size> bytes);
    /// Reads the four header bytes from in and decodes them; nothing when the stream ends or fails
    /// before four bytes (the stream's state then says which).
    static std::optional<std::int32_t> read(std::istream& in);
};

} // namespace patchmere
