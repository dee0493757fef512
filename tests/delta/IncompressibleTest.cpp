#include "DeltaTestData.h"

#include "delta/Incompressible.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace patchmere {
namespace {

std::string noise(std::size_t size, unsigned bitsPerByte) {
    std::mt19937 random(7);
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(random() & ((1u << bitsPerByte) - 1)));
    return bytes;
}

std::string records(std::size_t size) {
    std::string text;
    for (unsigned id = 0; text.size() < size; ++id)
        text += "item=" + std::to_string(id) + ";name=Iron Helm;weight=" + std::to_string(id % 97) + ";\n";
    text.resize(size);
    return text;
}

struct CompressibilityRow {
    const char* name;
    std::string bytes;
    bool stored;
};

class Compressibility : public ::testing::TestWithParam<CompressibilityRow> {};

TEST_P(Compressibility, OnlyBytesDeflateCannotShrinkAreStored) {
    EXPECT_EQ(looksIncompressible(testing::bytesOf(GetParam().bytes)), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, Compressibility,
    ::testing::Values(
        // Noise of every length a chunk can have, down to the shortest default chunk.
        CompressibilityRow{"NoiseOfAnAverageChunk", noise(8192, 8), true},
        CompressibilityRow{"NoiseOfTheShortestChunk", noise(2048, 8), true},
        CompressibilityRow{"NoiseOfTheLongestChunk", noise(32768, 8), true},
        // Seven bits a byte: Huffman codes alone save an eighth.
        CompressibilityRow{"SevenBitNoise", noise(8192, 7), false},
        CompressibilityRow{"Records", records(8192), false},
        CompressibilityRow{"Zeros", std::string(8192, '\0'), false},
        // Noise ending in records: deflate still gains on the records.
        CompressibilityRow{"NoiseThenRecords", noise(6144, 8) + records(2048), false},
        // Too short for the choice to matter: left to deflate.
        CompressibilityRow{"ShortNoise", noise(200, 8), false}, CompressibilityRow{"Empty", "", false}),
    testing::rowName);

} // namespace
} // namespace patchmere
