/*
 * Converts a container's size field between a number and its four bytes, lowest byte first,
 * whatever the byte order of the machine. Reading from a stream ends in the same decode as reading
 * from memory.
 */
#include "support/ContainerHeader.h"

#include <istream>

namespace patchmere {

std::array<std::uint8_t, ContainerHeader::Size> ContainerHeader::encode(std::int32_t uncompressedSize) {
    const auto size = static_cast<std::uint32_t>(uncompressedSize);
    return {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
}

std::int32_t ContainerHeader::decode(std::span<const std::uint8_t, Size> bytes) {
    // Each byte is widened to unsigned before its shift, so a high top byte cannot overflow int.
    // FF FF FF FF decodes to -1, so callers must expect negative sizes.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::optional<std::int32_t> ContainerHeader::read(std::istream& in) {
    std::array<std::uint8_t, Size> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        return std::nullopt;
    return decode(bytes);
}

} // namespace patchmere
