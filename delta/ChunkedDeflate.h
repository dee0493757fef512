#pragma once

#include "delta/ChunkIndex.h"

#include <cstdint>
#include <filesystem>

namespace patchmere {

/// How a chunked container is made.
struct ChunkedDeflateOptions {
    ChunkParameters parameters;
    int level = 6;        ///< zlib's level, 0 .. 9
    unsigned threads = 1; ///< segments compressed at the same time (0 counts as 1)
};

/// The longest chunk the writer accepts: deflate may add a few bytes to a chunk that does not
/// compress, and a record states at most 65535.
inline constexpr std::uint32_t largestWritableChunk = 65280;

/// Writes source as a .zlib container whose deflate stream is flushed at every chunk boundary, so
/// each chunk can be fetched and inflated alone; target is replaced only once complete. The file is
/// read once, in pieces, and never held whole in memory. Returns the container's index. Throws
/// RuntimeError naming the file when source cannot be read, is empty, holds more than 2147483647
/// bytes or changes while it is read, or when target cannot be written, and DeltaError when the
/// options break their rules; target is then as it was.
ChunkIndex writeChunkedContainer(const std::filesystem::path& source, const std::filesystem::path& target,
                                 const ChunkedDeflateOptions& options);

} // namespace patchmere
