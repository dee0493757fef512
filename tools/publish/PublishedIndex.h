#pragma once

#include "delta/ChunkIndex.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace patchmere {

/// The chunk index published beside a container: <container>.idx.
std::filesystem::path indexPathOf(const std::filesystem::path& container);

/// The top of a published index: its bytes as a signature covers them, and what they say.
struct PublishedIndexTop {
    std::vector<std::uint8_t> bytes;
    ChunkIndexTop top;
};

/// Reads the top of the index beside container and checks it as a player would. nullopt when
/// container has no index. Throws RuntimeError naming the index when it cannot be read or breaks a
/// rule of the format.
std::optional<PublishedIndexTop> readPublishedIndexTop(const std::filesystem::path& container);

/// Checks that an index's top describes container and a file of fileSize bytes. Throws
/// RuntimeError naming the index when it does not.
void checkIndexDescribes(const ChunkIndexTop& top, const std::filesystem::path& container,
                         std::uint64_t fileSize);

/// Reads the whole index beside container (which must exist) with the same checks, then inflates
/// every chunk alone from its range of the container, as a player fetching it would, and checks
/// its bytes and the whole file against their hashes. Throws RuntimeError naming the index, and
/// the chunk, on the first thing that does not hold.
void checkPublishedIndex(const std::filesystem::path& container, std::uint64_t fileSize);

} // namespace patchmere
