/*
 * Works out positions from an index top that is already filled in: where a group's records, file
 * bytes and deflate data lie, and where each chunk lies within its group. The table stores only
 * where groups start, so ends come from the next entry or the header, and chunk positions from
 * running sums of lengths.
 */
#include "delta/ChunkIndex.h"

#include "delta/DeltaError.h"

#include <string>

namespace patchmere {

namespace {

void requireGroup(const ChunkIndexTop& top, std::uint32_t group) {
    if (group >= top.groups.size())
        throw DeltaError("chunk index: no group " + std::to_string(group) + " among " +
                         std::to_string(top.groups.size()));
}

} // namespace

ByteRange groupRecordsRange(const ChunkIndexTop& top, std::uint32_t group) {
    requireGroup(top, group);
    using namespace chunkIndexLayout;
    const ChunkGroup& entry = top.groups[group];
    // Records follow the whole group table: with 2 groups they start at 80 + 128 = 208, and a
    // group whose firstChunk is 5 has its records at 208 + 60 = 268.
    const std::uint64_t recordsStart = headerSize + groupEntrySize * top.groups.size();
    return {recordsStart + chunkRecordSize * entry.firstChunk, chunkRecordSize * entry.chunkCount};
}

std::uint64_t groupUncompressedEnd(const ChunkIndexTop& top, std::uint32_t group) {
    requireGroup(top, group);
    return group + 1 < top.groups.size() ? top.groups[group + 1].uncompressedOffset : top.fileSize;
}

std::uint64_t groupCompressedEnd(const ChunkIndexTop& top, std::uint32_t group) {
    requireGroup(top, group);
    // The last group stops 4 bytes before the container's end. containerSize must be at least 4,
    // or the subtraction wraps.
    return group + 1 < top.groups.size() ? top.groups[group + 1].compressedOffset
                                         : top.containerSize - chunkIndexLayout::trailerSize;
}

ChunkHash groupHash(std::span<const ChunkRecord> records) {
    Blake2b<8> hasher;
    for (const ChunkRecord& record : records)
        hasher.update(record.hash);
    return hasher.finish();
}

std::vector<ChunkPlace> chunkPlaces(const ChunkGroup& group, std::span<const ChunkRecord> records) {
    std::vector<ChunkPlace> places;
    places.reserve(records.size());
    std::uint64_t uncompressed = group.uncompressedOffset;
    std::uint64_t compressed = group.compressedOffset;
    for (const ChunkRecord& record : records) {
        places.push_back({{uncompressed, record.uncompressedLength}, {compressed, record.compressedLength}});
        uncompressed += record.uncompressedLength;
        compressed += record.compressedLength;
    }
    return places;
}

} // namespace patchmere
