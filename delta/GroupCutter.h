#pragma once

#include "delta/ChunkHashes.h"

#include <cstdint>

namespace patchmere {

/// Content-defined runs of chunks: a group ends after a chunk whose hash, read as a little-endian
/// number, has its low groupBits bits all zero, or once it holds 4 << groupBits chunks (the last
/// chunk of the file ends the last group, which only the caller knows).
class GroupCutter {
public:
    /// Takes groupBits as checked by checkChunkParameters (1..16). Never fails.
    explicit GroupCutter(std::uint8_t groupBits);
    /// Takes the group's next chunk: true when the group ends after it (the next call starts a
    /// new group). Never fails.
    bool endsAfter(const ChunkHash& hash);

private:
    std::uint64_t m_mask;
    std::uint32_t m_largest;
    std::uint32_t m_count = 0;
};

} // namespace patchmere
