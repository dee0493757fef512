#pragma once

#include "delta/ChunkIndex.h"

#include <cstdint>
#include <optional>

namespace patchmere {

/// What a player who holds the previous version of a file downloads to reach the next version
/// through the next version's chunk index, next to the full container.
struct UpdateCost {
    std::uint64_t indexTop = 0;      ///< the next index's header and group table, always fetched
    std::uint64_t groupRecords = 0;  ///< the records of the groups the player lacks
    std::uint64_t chunkBytes = 0;    ///< the compressed bytes of the chunks the player lacks
    std::uint32_t chunksFetched = 0; ///< how many chunks that is
    std::uint32_t chunkCount = 0;    ///< chunks in the next version
    std::uint64_t containerSize = 0; ///< the next version's whole container

    /// Every byte the player downloads.
    std::uint64_t total() const { return indexTop + groupRecords + chunkBytes; }
};

/// The cost for a player whose file is exactly what previous describes. A group the player holds
/// (same group hash and length) costs nothing past the top; in a group it lacks, its records and
/// every chunk it holds nowhere in the file are fetched, each distinct chunk once. nullopt when the
/// two indexes cut files differently: the player's chunks cannot be told from previous then.
/// Never fails.
std::optional<UpdateCost> updateCost(const ChunkIndex& previous, const ChunkIndex& next);

} // namespace patchmere
