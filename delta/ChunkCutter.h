#pragma once

#include "delta/ChunkParameters.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace patchmere {

/// Content-defined chunk boundaries (FastCDC-style gear hash with normalized chunking). Bytes may
/// arrive in pieces of any size: the cuts depend only on the content, so an insertion moves only
/// the chunks around it.
class ChunkCutter {
public:
    /// Throws DeltaError when the parameters break their rules.
    explicit ChunkCutter(const ChunkParameters& parameters);

    /// Scans bytes, which continue what was scanned before, for the end of the current chunk: how
    /// many of them complete it (the next call starts a new chunk), or nothing when all of them
    /// belong to it. Never fails.
    std::optional<std::size_t> findEnd(std::span<const std::uint8_t> bytes);
    /// Bytes of the current, unfinished chunk: at the end of the input, the last chunk's length.
    std::uint32_t pendingLength() const { return m_length; }

    /// Passes bytes (which continue what was fed before) on to onPart in parts that each lie in
    /// one chunk, calling onChunkEnd() after every part that completes its chunk.
    template <typename OnPart, typename OnChunkEnd>
    void feed(std::span<const std::uint8_t> bytes, OnPart&& onPart, OnChunkEnd&& onChunkEnd) {
        while (!bytes.empty()) {
            const std::optional<std::size_t> end = findEnd(bytes);
            onPart(bytes.first(end.value_or(bytes.size())));
            if (!end)
                return;
            bytes = bytes.subspan(*end);
            onChunkEnd();
        }
    }

private:
    std::uint32_t m_hashFrom; // the first chunk length at which a cut may come
    std::uint32_t m_avg;
    std::uint32_t m_max;
    std::uint64_t m_maskBelowAverage;
    std::uint64_t m_maskAboveAverage;
    std::uint32_t m_length = 0;
    std::uint64_t m_hash = 0;
};

} // namespace patchmere
