#pragma once

#include <cstdint>

namespace patchmere {

/// Files of at least this many bytes are published as chunked containers with a chunk index, so a
/// player fetches only the chunks it lacks; smaller ones keep one plain container, whose whole
/// download costs less than the index and the range requests would.
inline constexpr std::uint64_t smallestIndexedFile = 256 * 1024;

} // namespace patchmere
