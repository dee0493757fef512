#pragma once

#include "delta/ChunkIndex.h"

#include <cstdint>
#include <span>
#include <vector>

namespace patchmere {

// A player fetches an index in parts: the first 80 bytes say how long the top is; the top says
// where each group's records are; each group's records are checked against the top alone. Every
// parser is strict: a rule broken anywhere throws DeltaError naming the rule and the offset in the
// index file where it is broken.

/// The top's length (80 + 64 x groupCount) from the header, of which at least the first 80 bytes
/// are given. Throws DeltaError when fewer are given or the header breaks a rule.
std::uint64_t chunkIndexTopLength(std::span<const std::uint8_t> firstBytes);

/// Parses and checks a top: exactly the header and the group table. Throws DeltaError.
ChunkIndexTop parseChunkIndexTop(std::span<const std::uint8_t> top);

/// Parses and checks group's records: exactly the bytes of groupRecordsRange(top, group), against
/// the top (lengths adding up to the group's spans, recordsHash, groupHash). Throws DeltaError.
std::vector<ChunkRecord> parseGroupRecords(const ChunkIndexTop& top, std::uint32_t group,
                                           std::span<const std::uint8_t> records);

/// Parses and checks a whole index file, which must end right after its last record. Throws
/// DeltaError.
ChunkIndex parseChunkIndex(std::span<const std::uint8_t> index);

} // namespace patchmere
