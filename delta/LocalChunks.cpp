#include "delta/LocalChunks.h"

#include "delta/ChunkCutter.h"
#include "delta/GroupCutter.h"
#include "delta/InputFile.h"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>

namespace patchmere {

namespace {

constexpr std::size_t blockSize = std::size_t{1} << 20;
// Below this a file is cut on the calling thread alone: a second thread would cost more than the
// half it saves.
constexpr std::uint64_t smallestSplitFile = std::uint64_t{16} << 20;

// Cuts the file from `from` on, as if a chunk had ended there, and hashes each chunk, until the
// file ends or stopAfter says that the chunk ending at an offset is the last one wanted.
std::vector<LocalChunk> cutFrom(const std::filesystem::path& path, const ChunkParameters& parameters,
                                std::uint64_t from, const std::function<bool(std::uint64_t)>& stopAfter) {
    InputFile in(path, "chunk search");
    in.seek(from);
    ChunkCutter cutter(parameters);
    ChunkHasher hasher;
    std::vector<LocalChunk> chunks;
    std::vector<std::uint8_t> block(blockSize);
    LocalChunk chunk{{}, from, 0};
    for (;;) {
        const std::size_t got = in.read(block);
        if (got == 0)
            break;
        const std::span<const std::uint8_t> bytes(block.data(), got);
        std::size_t at = 0;
        while (at < got) {
            const auto end = cutter.findEnd(bytes.subspan(at));
            const std::size_t taken = end ? *end : got - at;
            hasher.update(bytes.subspan(at, taken));
            chunk.length += static_cast<std::uint32_t>(taken);
            at += taken;
            if (!end)
                break;
            chunk.hash = hasher.finish();
            chunks.push_back(chunk);
            chunk = LocalChunk{{}, chunk.offset + chunk.length, 0};
            if (stopAfter(chunk.offset))
                return chunks;
        }
    }
    if (chunk.length > 0) {
        chunk.hash = hasher.finish();
        chunks.push_back(chunk);
    }
    return chunks;
}

// The chunks of a whole file, cut as one pass from its start would cut them. A big file is cut in
// two halves at once: the second as if a chunk ended at its start, the first on past that point
// until one of its chunk ends is also one of the second half's. From there on both cut alike,
// since a cutter starts afresh after every chunk; content-defined ends meet within a chunk or
// two. Should they never meet, the first cut goes on to the end and the second half's is unused.
std::vector<LocalChunk> cutFile(const std::filesystem::path& path, const ChunkParameters& parameters) {
    const auto never = [](std::uint64_t) { return false; };
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error || size < smallestSplitFile) // a file that cannot be sized is named by the read
        return cutFrom(path, parameters, 0, never);

    const std::uint64_t middle = size / 2;
    std::vector<LocalChunk> secondHalf;
    std::exception_ptr secondFailed;
    std::thread second([&] {
        try {
            secondHalf = cutFrom(path, parameters, middle, never);
        } catch (...) {
            secondFailed = std::current_exception();
        }
    });
    bool joined = false;
    const auto join = [&] {
        if (!joined)
            second.join();
        joined = true;
    };
    std::size_t next = 0; // the second half's first chunk that may still start where one ends
    bool met = false;
    const auto meets = [&](std::uint64_t end) {
        if (end < middle)
            return false;
        join();
        if (secondFailed)
            return true;
        while (next < secondHalf.size() && secondHalf[next].offset < end)
            ++next;
        met = next < secondHalf.size() && secondHalf[next].offset == end;
        return met;
    };
    std::vector<LocalChunk> chunks;
    try {
        chunks = cutFrom(path, parameters, 0, meets);
    } catch (...) {
        join();
        throw;
    }
    join();
    if (secondFailed)
        std::rethrow_exception(secondFailed);
    if (met)
        chunks.insert(chunks.end(), secondHalf.begin() + static_cast<std::ptrdiff_t>(next), secondHalf.end());
    return chunks;
}

} // namespace

LocalChunks::LocalChunks(const std::filesystem::path& path, const ChunkParameters& parameters)
    : m_chunks(cutFile(path, parameters)) {
    GroupCutter groupCutter(parameters.groupBits);
    Blake2b<8> groupHasher;
    LocalGroup group;
    for (std::uint32_t i = 0; i < m_chunks.size(); ++i) {
        const LocalChunk& chunk = m_chunks[i];
        m_chunkByHash.try_emplace(hashValue(chunk.hash), i);
        groupHasher.update(chunk.hash);
        group.length += chunk.length;
        if (groupCutter.endsAfter(chunk.hash) || i + 1 == m_chunks.size()) {
            group.hash = groupHasher.finish();
            group.chunkCount = i + 1 - group.firstChunk;
            m_groupByHash.try_emplace(hashValue(group.hash), static_cast<std::uint32_t>(m_groups.size()));
            m_groups.push_back(group);
            group = LocalGroup{{}, i + 1, 0, chunk.offset + chunk.length, 0};
        }
    }
    m_fileSize = m_chunks.empty() ? 0 : m_chunks.back().offset + m_chunks.back().length;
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
