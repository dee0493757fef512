#pragma once

#include "delta/ChunkIndex.h"

#include <cstdint>
#include <span>
#include <vector>

namespace patchmere {

/// The index of a file cut into chunks (in order, each with its lengths and hash): groups them by
/// the content-defined rule and fills in their offsets and hashes. Throws DeltaError when the
/// parameters break their rules; whether chunks and sizes agree is checked by encodeChunkIndex.
ChunkIndex buildChunkIndex(const ChunkParameters& parameters, std::uint64_t fileSize,
                           std::uint64_t containerSize, const Hash256& fileHash,
                           std::vector<ChunkRecord> chunks);

/// The bytes of the index file. Checks them as a player would and throws DeltaError, naming the
/// broken rule, rather than give out an index that no player would accept.
std::vector<std::uint8_t> encodeChunkIndex(const ChunkIndex& index);

/// Records as the index stores them, one after the other (what a group's recordsHash covers).
/// Never fails.
std::vector<std::uint8_t> encodeChunkRecords(std::span<const ChunkRecord> records);

} // namespace patchmere
