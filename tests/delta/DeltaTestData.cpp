/*
 * Builds repeatable test data, writes it through the container writer, and works out the chunk
 * places and hashes that tests compare with the results of the code under test.
 */
#include "DeltaTestData.h"

#include "delta/ChunkCutter.h"
#include "delta/DeltaError.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <random>

namespace patchmere::testing {

std::string gameLikeData(std::size_t size, unsigned seed) {
    static const char* const names[] = {"Sword of Dawn", "Healing Draught", "Iron Helm",  "Tidewell Map",
                                        "Ember Staff",   "Old Boots",       "Silver Key", "Quiver"};
    std::mt19937 random(seed);
    std::string data;
    data.reserve(size + 4096);
    while (data.size() < size) {
        // A run aims for 64 to 4159 bytes past the current end; a run of records can go over that
        // by part of a record.
        const std::size_t target = data.size() + 64 + random() % 4096;
        if (random() % 2 == 0) {
            while (data.size() < target) {
                const auto id = static_cast<unsigned>(random() % 5000);
                // Each field follows from id: 100 gives Ember Staff, weight 3 and value 300.
                data += "item=" + std::to_string(id) + ";name=" + names[id % 8] +
                        ";weight=" + std::to_string(id % 97) + ";value=" + std::to_string(id * 13 % 1000) +
                        ";flags=0000;\n";
            }
        } else {
            while (data.size() < target)
                data.push_back(static_cast<char>(random()));
        }
    }
    // The last run may go past size, so its end is cut off, possibly inside a record.
    data.resize(size);
    return data;
}

// An exception of another type is not caught here and fails the calling test.
void expectDeltaError(const std::function<void()>& action, const std::string& expected) {
    try {
        action();
        ADD_FAILURE() << "no error; expected: " << expected;
    } catch (const DeltaError& error) {
        EXPECT_NE(std::string(error.what()).find(expected), std::string::npos)
            << "said: " << error.what() << "\nexpected: " << expected;
    }
}

ChunkedFile writeChunked(const std::filesystem::path& folder, const std::string& name, std::string data,
                         const ChunkedDeflateOptions& options) {
    testkit::writeFile(folder / name, data);
    ChunkedFile file;
    file.index = writeChunkedContainer(folder / name, folder / (name + ".zlib"), options);
    file.container = testkit::readFile(folder / (name + ".zlib"));
    file.data = std::move(data);
    return file;
}

std::vector<ChunkPlace> allChunkPlaces(const ChunkIndex& index) {
    std::vector<ChunkPlace> places;
    for (const ChunkGroup& group : index.top.groups) {
        // A group names its chunks by first index and count, so its records are a slice of the
        // index's one list.
        const auto records = std::span(index.chunks).subspan(group.firstChunk, group.chunkCount);
        const auto groupPlaces = chunkPlaces(group, records);
        places.insert(places.end(), groupPlaces.begin(), groupPlaces.end());
    }
    return places;
}

std::vector<ChunkHash> chunkHashesOf(std::string_view data, const ChunkParameters& parameters) {
    ChunkCutter cutter(parameters);
    std::vector<ChunkHash> hashes;
    std::size_t start = 0;
    std::size_t position = 0;
    // The first callback counts the bytes handed on, the second ends a chunk at that count.
    cutter.feed(
        bytesOf(data), [&](std::span<const std::uint8_t> part) { position += part.size(); },
        [&] {
            hashes.push_back(chunkHash(bytesOf(data.substr(start, position - start))));
            start = position;
        });
    // Bytes after the last cut form the final chunk: with 100 bytes and one cut at 70, it is 70 to
    // 100. If the last cut falls on the end, nothing is added.
    if (start < data.size())
        hashes.push_back(chunkHash(bytesOf(data.substr(start))));
    return hashes;
}

} // namespace patchmere::testing
