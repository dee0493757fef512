/*
 * Refuses chunk sizes and group bits that break their rules, both for an index being read and for
 * one being built.
 */
#include "delta/ChunkParameters.h"

#include "delta/DeltaError.h"

#include <bit>
#include <string>

namespace patchmere {

void checkChunkParameters(const ChunkParameters& p) {
    const auto sizes =
        std::to_string(p.minChunk) + "/" + std::to_string(p.avgChunk) + "/" + std::to_string(p.maxChunk);
    if (p.minChunk > p.avgChunk || p.avgChunk > p.maxChunk || p.maxChunk > largestChunk)
        throw DeltaError("chunk parameters: min/avg/max " + sizes + " break min <= avg <= max <= 65535");
    // Zero has no bit set, so it is refused too; avgChunk and maxChunk are therefore at least 1
    // once this passes.
    if (!std::has_single_bit(p.avgChunk))
        throw DeltaError("chunk parameters: average chunk " + std::to_string(p.avgChunk) +
                         " is not a power of two");
    if (p.groupBits < 1 || p.groupBits > 16)
        throw DeltaError("chunk parameters: groupBits " + std::to_string(p.groupBits) + " is not 1..16");
}

} // namespace patchmere
