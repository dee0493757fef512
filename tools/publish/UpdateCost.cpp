/*
 * Estimates a download by comparing two chunk indexes, without touching the files they describe.
 * It collects the groups and chunks the previous index has, then walks the next index's groups,
 * skips those already held and adds up the records and chunks of the others.
 */
#include "tools/publish/UpdateCost.h"

#include <set>
#include <span>
#include <utility>

namespace patchmere {

namespace {

// A chunk or a group as the player looks it up: its hash and how many bytes it spans.
using Piece = std::pair<std::uint64_t, std::uint64_t>;

} // namespace

std::optional<UpdateCost> updateCost(const ChunkIndex& previous, const ChunkIndex& next) {
    if (previous.top.parameters != next.top.parameters)
        return std::nullopt;
    // Keyed by hash and uncompressed length, not by position, so a group that only moved within
    // the file still counts as held.
    std::set<Piece> heldGroups;
    for (std::uint32_t g = 0; g < previous.top.groups.size(); ++g)
        heldGroups.emplace(hashValue(previous.top.groups[g].groupHash),
                           groupUncompressedEnd(previous.top, g) - previous.top.groups[g].uncompressedOffset);
    std::set<Piece> heldChunks;
    for (const ChunkRecord& record : previous.chunks)
        heldChunks.emplace(hashValue(record.hash), record.uncompressedLength);

    UpdateCost cost;
    cost.indexTop = chunkIndexLayout::headerSize + chunkIndexLayout::groupEntrySize * next.top.groups.size();
    cost.chunkCount = next.top.chunkCount;
    cost.containerSize = next.top.containerSize;
    for (std::uint32_t g = 0; g < next.top.groups.size(); ++g) {
        const ChunkGroup& group = next.top.groups[g];
        if (heldGroups.count(
                {hashValue(group.groupHash), groupUncompressedEnd(next.top, g) - group.uncompressedOffset}))
            continue;
        cost.groupRecords += groupRecordsRange(next.top, g).length;
        for (const ChunkRecord& record : std::span(next.chunks).subspan(group.firstChunk, group.chunkCount)) {
            // Once fetched, a chunk is held for its later copies too.
            if (!heldChunks.emplace(hashValue(record.hash), record.uncompressedLength).second)
                continue;
            cost.chunkBytes += record.compressedLength;
            ++cost.chunksFetched;
        }
    }
    return cost;
}

} // namespace patchmere
