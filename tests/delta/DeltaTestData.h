#pragma once

#include "delta/ChunkIndex.h"
#include "delta/ChunkedDeflate.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace patchmere::testing {

/// Game data in miniature: runs of compressible records (names, numbers, repeated fields) and runs
/// of noise (already compressed textures, sounds), about half and half.
std::string gameLikeData(std::size_t size, unsigned seed);

/// Names each row of a parameterised table after its name field.
struct RowNameGenerator {
    template <typename Info> std::string operator()(const Info& row) const { return row.param.name; }
};
inline constexpr RowNameGenerator rowName;

/// The bytes of a string, as the library takes them.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Runs action and expects a DeltaError whose text holds expected.
void expectDeltaError(const std::function<void()>& action, const std::string& expected);

/// Small chunks and groups, so that files of a few KiB already hold many of both.
inline constexpr ChunkParameters smallChunks{64, 256, 1024, 2};

/// A container written by writeChunkedContainer, with the file it was made of.
struct ChunkedFile {
    std::string data;
    std::string container;
    ChunkIndex index;
};

/// Writes data to folder/name, compresses it into folder/name.zlib and reads the container back.
ChunkedFile writeChunked(const std::filesystem::path& folder, const std::string& name, std::string data,
                         const ChunkedDeflateOptions& options);

/// Each chunk's place in the file and in the container, in file order.
std::vector<ChunkPlace> allChunkPlaces(const ChunkIndex& index);

/// The chunk hashes of data cut under parameters, in order.
std::vector<ChunkHash> chunkHashesOf(std::string_view data, const ChunkParameters& parameters);

} // namespace patchmere::testing
