#pragma once

#include "delta/ChunkIndex.h"

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

namespace patchmere {

/// A chunk of a file already on the player's machine.
struct LocalChunk {
    ChunkHash hash{};
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

/// A group of a file already on the player's machine: its chunks are contiguous in the file.
struct LocalGroup {
    ChunkHash hash{};
    std::uint32_t firstChunk = 0;
    std::uint32_t chunkCount = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

/// A local file cut as a new index's parameters say, so the chunks and groups of the new version
/// that the player already has are found by their hashes, with where they are in the local file.
class LocalChunks {
public:
    /// Reads path once, in pieces (a big file in two halves at once, on two threads). Throws
    /// RuntimeError naming the file when it cannot be read, and
    /// DeltaError when the parameters break their rules.
    LocalChunks(const std::filesystem::path& path, const ChunkParameters& parameters);

    const std::vector<LocalChunk>& chunks() const { return m_chunks; }
    const std::vector<LocalGroup>& groups() const { return m_groups; }
    std::uint64_t fileSize() const { return m_fileSize; }

    /// A local chunk with the record's hash and length (the first, if several), or nullptr.
    const LocalChunk* findChunk(const ChunkRecord& record) const;
    /// A local group with this group hash spanning length bytes (the first, if several), or nullptr.
    const LocalGroup* findGroup(const ChunkHash& groupHash, std::uint64_t length) const;

private:
    std::vector<LocalChunk> m_chunks;
    std::vector<LocalGroup> m_groups;
    std::uint64_t m_fileSize = 0;
    std::unordered_map<std::uint64_t, std::uint32_t> m_chunkByHash;
    std::unordered_map<std::uint64_t, std::uint32_t> m_groupByHash;
};

} // namespace patchmere
