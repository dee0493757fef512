#pragma once

#include "delta/ChunkIndex.h"

#include <cstdint>
#include <vector>

namespace patchmere {

/// A run of whole chunks of a file, compressed on its own so that runs can be compressed at the
/// same time.
struct Segment {
    std::vector<std::uint8_t> dictionary; ///< up to 32 KiB of the file just before the segment
    std::vector<std::uint8_t> data;       ///< the chunks, one after the other
    std::vector<std::uint32_t> chunkLengths;
    bool endsFile = false;
};

/// A segment's raw deflate data and what the index and the zlib trailer need to know of it.
struct DeflatedSegment {
    std::vector<std::uint8_t> deflate;
    std::vector<ChunkRecord> records;
    std::uint32_t adler32 = 1; ///< of the segment's uncompressed data
    std::uint64_t length = 0;  ///< uncompressed
};

/// Compresses segment as a raw deflate stream primed with its dictionary, flushed to a byte
/// boundary after every chunk, the last chunk of the file ending the stream: each chunk's data can
/// be inflated alone, and the segments concatenated form one deflate stream. Throws DeltaError when
/// zlib refuses, or when a chunk compresses to more than a record can state.
DeflatedSegment deflateSegment(const Segment& segment, int level);

} // namespace patchmere
