#pragma once

#include <cstdint>

namespace patchmere {

/// Files of at least this many bytes are published with a chunk index and may be updated from
/// their chunks; smaller ones gain nothing from an index and are always fetched whole.
inline constexpr std::uint64_t smallestIndexedFile = 256 * 1024;

} // namespace patchmere
