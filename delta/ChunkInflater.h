#pragma once

#include "delta/ChunkIndex.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct z_stream_s;

namespace patchmere {

/// Inflates chunks fetched alone from a chunked container, one after another with one zlib state.
class ChunkInflater {
public:
    /// Throws RuntimeError when zlib cannot start.
    ChunkInflater();
    ~ChunkInflater();
    ChunkInflater(const ChunkInflater&) = delete;
    ChunkInflater& operator=(const ChunkInflater&) = delete;

    /// The chunk's bytes from its deflate data (its range of the container) and the file's bytes
    /// just before it (the last 32 KiB of them are used; fewer only at the file's start). Throws
    /// DeltaError when the data is not record.compressedLength bytes, is damaged, or does not
    /// inflate to exactly record.uncompressedLength bytes with record.hash.
    std::vector<std::uint8_t> inflate(std::span<const std::uint8_t> compressed,
                                      std::span<const std::uint8_t> precedingBytes,
                                      const ChunkRecord& record);

private:
    std::unique_ptr<z_stream_s> m_stream;
};

} // namespace patchmere
