/*
 * Builds an index from a list of chunks and turns it into file bytes. buildChunkIndex walks the
 * chunks once, closing a group where the cutter says so, and checks only the parameters.
 * encodeChunkIndex lays out header, table and records, then runs its own output through the parser
 * and compares the result with its input, so sizes or counts that disagree come to light there.
 * Both use encodeChunkRecords, which keeps the hashed bytes the same as the stored ones.
 */
#include "delta/ChunkIndexWriter.h"

#include "delta/ChunkIndexParser.h"
#include "delta/DeltaError.h"
#include "delta/GroupCutter.h"
#include "delta/LittleEndian.h"

#include <string>

namespace patchmere {

ChunkIndex buildChunkIndex(const ChunkParameters& parameters, std::uint64_t fileSize,
                           std::uint64_t containerSize, const Hash256& fileHash,
                           std::vector<ChunkRecord> chunks) {
    checkChunkParameters(parameters);
    ChunkIndex index;
    index.top.parameters = parameters;
    index.top.fileSize = fileSize;
    index.top.containerSize = containerSize;
    index.top.fileHash = fileHash;
    index.top.chunkCount = static_cast<std::uint32_t>(chunks.size());
    index.chunks = std::move(chunks);

    GroupCutter cutter(parameters.groupBits);
    // Where the next chunk starts in the file and in the container. If the first group is a single
    // chunk of 100 bytes compressed to 40, the next group starts at 100 and at 6 + 40 = 46.
    std::uint64_t uncompressed = 0;
    std::uint64_t compressed = chunkIndexLayout::firstChunkOffset;
    ChunkGroup group{0, 0, uncompressed, compressed, {}, {}};
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const ChunkRecord& record = index.chunks[i];
        ++group.chunkCount;
        uncompressed += record.uncompressedLength;
        compressed += record.compressedLength;
        // The last chunk closes its group whatever the cutter says, or the chunks at the end would
        // belong to no group. Without chunks no group is made, and encodeChunkIndex refuses the
        // result.
        if (cutter.endsAfter(record.hash) || i + 1 == index.chunks.size()) {
            const auto records = std::span(index.chunks).subspan(group.firstChunk, group.chunkCount);
            group.groupHash = groupHash(records);
            group.recordsHash = hash256(encodeChunkRecords(records));
            index.top.groups.push_back(group);
            group = ChunkGroup{static_cast<std::uint32_t>(i + 1), 0, uncompressed, compressed, {}, {}};
        }
    }
    return index;
}

std::vector<std::uint8_t> encodeChunkRecords(std::span<const ChunkRecord> records) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(records.size() * chunkIndexLayout::chunkRecordSize);
    for (const ChunkRecord& record : records) {
        bytes.insert(bytes.end(), record.hash.begin(), record.hash.end());
        littleEndian::append(bytes, record.uncompressedLength);
        littleEndian::append(bytes, record.compressedLength);
    }
    return bytes;
}

std::vector<std::uint8_t> encodeChunkIndex(const ChunkIndex& index) {
    using namespace chunkIndexLayout;
    const ChunkIndexTop& top = index.top;
    std::vector<std::uint8_t> bytes{'P', 'M', 'C', 'X'};
    bytes.reserve(headerSize + groupEntrySize * top.groups.size() + chunkRecordSize * index.chunks.size());
    littleEndian::append(bytes, version);
    littleEndian::append(bytes, std::uint16_t{0});
    littleEndian::append(bytes, top.parameters.minChunk);
    littleEndian::append(bytes, top.parameters.avgChunk);
    littleEndian::append(bytes, top.parameters.maxChunk);
    bytes.push_back(top.parameters.groupBits);
    // Zero bytes that bring the file size to offset 24, where the parser reads it; the parser
    // refuses other values here.
    bytes.insert(bytes.end(), 3, 0);
    littleEndian::append(bytes, top.fileSize);
    littleEndian::append(bytes, top.containerSize);
    bytes.insert(bytes.end(), top.fileHash.begin(), top.fileHash.end());
    // The counts as the records and groups really are: a top claiming others must not pass.
    littleEndian::append(bytes, static_cast<std::uint32_t>(index.chunks.size()));
    littleEndian::append(bytes, static_cast<std::uint32_t>(top.groups.size()));
    for (const ChunkGroup& group : top.groups) {
        littleEndian::append(bytes, group.firstChunk);
        littleEndian::append(bytes, group.chunkCount);
        littleEndian::append(bytes, group.uncompressedOffset);
        littleEndian::append(bytes, group.compressedOffset);
        bytes.insert(bytes.end(), group.groupHash.begin(), group.groupHash.end());
        bytes.insert(bytes.end(), group.recordsHash.begin(), group.recordsHash.end());
    }
    const auto records = encodeChunkRecords(index.chunks);
    bytes.insert(bytes.end(), records.begin(), records.end());

    try {
        // top.chunkCount itself was not written, so a wrong one shows only in this comparison. The
        // throw lands in the catch below and gets the same prefix as the parser's errors.
        if (parseChunkIndex(bytes) != index)
            throw DeltaError("chunk index: its chunk count differs from its records");
    } catch (const DeltaError& error) {
        throw DeltaError(std::string("refusing to write a chunk index that breaks its rules: ") +
                         error.what());
    }
    return bytes;
}

} // namespace patchmere
