#pragma once

#include "delta/ChunkHashes.h"
#include "delta/ChunkParameters.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace patchmere {

/// One chunk as the index records it.
struct ChunkRecord {
    ChunkHash hash{};
    std::uint16_t uncompressedLength = 0;
    std::uint16_t compressedLength = 0; ///< its deflate data in the container, up to the next chunk's

    bool operator==(const ChunkRecord&) const = default;
};

/// One entry of the group table.
struct ChunkGroup {
    std::uint32_t firstChunk = 0;
    std::uint32_t chunkCount = 0;
    std::uint64_t uncompressedOffset = 0; ///< in the file
    std::uint64_t compressedOffset = 0;   ///< in the container
    ChunkHash groupHash{};
    Hash256 recordsHash{};

    bool operator==(const ChunkGroup&) const = default;
};

/// The header and the group table: what a player fetches first (and what a signature covers).
struct ChunkIndexTop {
    ChunkParameters parameters;
    std::uint64_t fileSize = 0;
    std::uint64_t containerSize = 0;
    Hash256 fileHash{}; ///< SHA-256 of the whole file
    std::uint32_t chunkCount = 0;
    std::vector<ChunkGroup> groups;

    bool operator==(const ChunkIndexTop&) const = default;
};

/// A whole index: the top and every chunk record.
struct ChunkIndex {
    ChunkIndexTop top;
    std::vector<ChunkRecord> chunks;

    bool operator==(const ChunkIndex&) const = default;
};

/// Sizes and fixed values of the index file and of the container it describes.
namespace chunkIndexLayout {
inline constexpr std::size_t headerSize = 80;
inline constexpr std::size_t groupEntrySize = 64;
inline constexpr std::size_t chunkRecordSize = 12;
inline constexpr std::uint16_t version = 2;
/// The 4-byte size header and the 2-byte zlib header come before chunk 0's deflate data.
inline constexpr std::uint64_t firstChunkOffset = 6;
/// The Adler-32 that ends the zlib stream follows the last chunk.
inline constexpr std::uint64_t trailerSize = 4;
} // namespace chunkIndexLayout

/// A run of bytes in a file.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    bool operator==(const ByteRange&) const = default;
};

/// Where a chunk's bytes are: uncompressed in the file, compressed in the container.
struct ChunkPlace {
    ByteRange uncompressed;
    ByteRange compressed;

    bool operator==(const ChunkPlace&) const = default;
};

/// The bytes of the index file holding group's records, for fetching them alone. Throws
/// DeltaError when the top has no such group.
ByteRange groupRecordsRange(const ChunkIndexTop& top, std::uint32_t group);
/// Where group's bytes end in the file: the next group's offset, or the file size. Throws
/// DeltaError when the top has no such group.
std::uint64_t groupUncompressedEnd(const ChunkIndexTop& top, std::uint32_t group);
/// Where group's deflate data ends in the container: the next group's offset, or the Adler-32.
/// Throws DeltaError when the top has no such group.
std::uint64_t groupCompressedEnd(const ChunkIndexTop& top, std::uint32_t group);
/// The hash of a group: of its chunks' hashes, one after the other. Never fails.
ChunkHash groupHash(std::span<const ChunkRecord> records);
/// Where each of a group's chunks is, from the group's offsets and its records. Never fails.
std::vector<ChunkPlace> chunkPlaces(const ChunkGroup& group, std::span<const ChunkRecord> records);

} // namespace patchmere
