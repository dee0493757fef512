#include "delta/LocalChunks.h"

#include "delta/ChunkCutter.h"
#include "delta/GroupCutter.h"
#include "delta/InputFile.h"

#include <exception>
#include <thread>

namespace patchmere {

namespace {

constexpr std::size_t blockSize = std::size_t{1} << 20;
// Enough for the reader to run a block or two ahead of the hashing.
constexpr std::size_t blocksAtOnce = 4;

} // namespace

// Reading and cutting on the calling thread, hashing on a second one: the hashes cost as much as
// the rest together, and a player's update waits for this before it can fetch anything.
LocalChunks::LocalChunks(const std::filesystem::path& path, const ChunkParameters& parameters) {
    ChunkCutter cutter(parameters);
    InputFile in(path, "chunk search");
    BlockPipe pipe(blocksAtOnce);
    std::exception_ptr hashingFailed;
    std::thread hashing([&] {
        try {
            hashChunks(pipe, parameters.groupBits);
        } catch (...) {
            hashingFailed = std::current_exception();
            pipe.stop();
        }
    });
    try {
        for (bool last = false; !last;) {
            std::optional<ReadBlock> block = pipe.emptyBlock();
            if (!block)
                break;
            block->bytes.resize(blockSize);
            const std::size_t got = in.read(block->bytes);
            block->bytes.resize(got);
            block->chunkEnds.clear();
            for (std::size_t at = 0; at < got;) {
                const auto end = cutter.findEnd(std::span<const std::uint8_t>(block->bytes).subspan(at));
                if (!end)
                    break;
                at += *end;
                block->chunkEnds.push_back(at);
            }
            last = block->last = got == 0;
            pipe.push(std::move(*block));
        }
    } catch (...) {
        pipe.stop();
        hashing.join();
        throw;
    }
    hashing.join();
    if (hashingFailed)
        std::rethrow_exception(hashingFailed);
}

void LocalChunks::hashChunks(BlockPipe& pipe, std::uint8_t groupBits) {
    GroupCutter groupCutter(groupBits);
    ChunkHasher chunkHasher;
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
    auto addToChunk = [&](std::span<const std::uint8_t> part) {
        chunkHasher.update(part);
        chunk.length += static_cast<std::uint32_t>(part.size());
        m_fileSize += part.size();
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

    for (bool last = false; !last;) {
        std::optional<ReadBlock> block = pipe.pop();
        if (!block)
            return;
        const std::span<const std::uint8_t> bytes(block->bytes);
        std::size_t at = 0;
        for (const std::size_t end : block->chunkEnds) {
            addToChunk(bytes.subspan(at, end - at));
            endChunk();
            at = end;
        }
        addToChunk(bytes.subspan(at));
        last = block->last;
        pipe.recycle(std::move(*block));
    }
    if (chunk.length > 0)
        endChunk();
    if (group.firstChunk < m_chunks.size())
        endGroup();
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
