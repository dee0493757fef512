#pragma once

#include <cstdint>

namespace patchmere {

/// How a file is cut into chunks and chunks into groups; stored in the chunk index's header, so
/// the player's machine cuts its own files exactly as the publisher did.
struct ChunkParameters {
    std::uint32_t minChunk = 2048;
    std::uint32_t avgChunk = 8192; ///< a power of two
    std::uint32_t maxChunk = 32768;
    std::uint8_t groupBits = 6; ///< a group ends after a chunk whose hash has this many low zero bits

    bool operator==(const ChunkParameters&) const = default;
};

/// The largest chunk length a chunk record can state.
inline constexpr std::uint32_t largestChunk = 65535;
/// The most chunks a group may hold under these parameters.
constexpr std::uint32_t largestGroup(const ChunkParameters& parameters) {
    return std::uint32_t{4} << parameters.groupBits;
}

/// Checks min <= avg <= max <= 65535, avg a power of two, groupBits 1..16. Throws DeltaError
/// naming the broken rule.
void checkChunkParameters(const ChunkParameters& parameters);

} // namespace patchmere
