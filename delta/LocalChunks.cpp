#include "delta/LocalChunks.h"

#include "delta/ChunkCutter.h"
#include "delta/GroupCutter.h"
#include "delta/InputFile.h"

namespace patchmere {

LocalChunks::LocalChunks(const std::filesystem::path& path, const ChunkParameters& parameters) {
    ChunkCutter cutter(parameters);
    GroupCutter groupCutter(parameters.groupBits);
    InputFile in(path, "chunk search");
    Blake2b<32> fileHasher;
    Blake2b<8> chunkHasher;
    Blake2b<8> groupHasher;
    LocalChunk chunk;
    LocalGroup group;

    auto endGroup = [&] {
        group.hash = groupHasher.finish();
        group.chunkCount = static_cast<std::uint32_t>(m_chunks.size()) - group.firstChunk;
        group.length = m_fileSize - group.offset;
        m_groupByHash.try_emplace(hashValue(group.hash), static_cast<std::uint32_t>(m_groups.size()));
        m_groups.push_back(group);
        group = LocalGroup{{}, static_cast<std::uint32_t>(m_chunks.size()), 0, m_fileSize, 0};
    };
    auto endChunk = [&] {
        chunk.hash = chunkHasher.finish();
        m_chunkByHash.try_emplace(hashValue(chunk.hash), static_cast<std::uint32_t>(m_chunks.size()));
        m_chunks.push_back(chunk);
        groupHasher.update(chunk.hash);
        chunk = LocalChunk{{}, m_fileSize, 0};
        if (groupCutter.endsAfter(m_chunks.back().hash))
            endGroup();
    };

    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (std::size_t got; (got = in.read(buffer)) > 0;) {
        const auto piece = std::span(buffer).first(got);
        fileHasher.update(piece);
        cutter.feed(
            piece,
            [&](std::span<const std::uint8_t> part) {
                chunkHasher.update(part);
                chunk.length += static_cast<std::uint32_t>(part.size());
                m_fileSize += part.size();
            },
            endChunk);
    }
    if (chunk.length > 0)
        endChunk();
    if (group.firstChunk < m_chunks.size())
        endGroup();
    m_fileHash = fileHasher.finish();
}

const LocalChunk* LocalChunks::findChunk(const ChunkRecord& record) const {
    const auto found = m_chunkByHash.find(hashValue(record.hash));
    if (found == m_chunkByHash.end())
        return nullptr;
    const LocalChunk& chunk = m_chunks[found->second];
    return chunk.hash == record.hash && chunk.length == record.uncompressedLength ? &chunk : nullptr;
}

const LocalGroup* LocalChunks::findGroup(const ChunkHash& groupHash, std::uint64_t length) const {
    const auto found = m_groupByHash.find(hashValue(groupHash));
    if (found == m_groupByHash.end())
        return nullptr;
    const LocalGroup& group = m_groups[found->second];
    return group.length == length ? &group : nullptr;
}

} // namespace patchmere
