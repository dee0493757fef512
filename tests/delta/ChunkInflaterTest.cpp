#include "DeltaTestData.h"

#include "delta/ChunkInflater.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace patchmere {
namespace {

using testing::bytesOf;

// What an inflater is handed for one chunk, damaged by a row.
struct ChunkInput {
    std::string compressed;
    std::string preceding;
    ChunkRecord record;
};

struct DamageRow {
    const char* name;
    std::function<void(ChunkInput&)> damage;
    const char* problem;
    const char* problemOfTheLast = nullptr; // when the chunk that ends the stream gives another
};

class DamagedChunk : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DamagedChunk, IsRefusedWithTheReason) {
    testkit::TempDir dir;
    // 20 KB repeated: every chunk after the first few matches bytes before it, so it needs them.
    std::string data;
    while (data.size() < 300000)
        data += testing::gameLikeData(20000, 4);
    // Records at the end, so that the chunk ending the stream is compressed too.
    while (data.size() < 340000)
        data += "name=Tidewell;level=12;";
    const auto file = testing::writeChunked(dir.path(), "file.bin", data, {{}, 6, 1});
    const auto places = testing::allChunkPlaces(file.index);
    ASSERT_GE(places.size(), 6u);
    // Noise is stored as it stands and needs no bytes before it: the chunks damaged here are ones
    // deflate compressed, one in the middle and the last one, which ends the stream.
    const auto compressed = [&](std::size_t i) {
        return places[i].compressed.length * 2 < places[i].uncompressed.length;
    };
    std::size_t middle = places.size() / 2;
    while (middle + 1 < places.size() && !compressed(middle))
        ++middle;
    ASSERT_TRUE(compressed(middle) && compressed(places.size() - 1));
    for (const std::size_t i : {middle, places.size() - 1}) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const ChunkPlace& place = places[i];
        const std::size_t start = place.uncompressed.offset;
        ChunkInput input{file.container.substr(place.compressed.offset, place.compressed.length),
                         file.data.substr(0, start), file.index.chunks[i]};
        ChunkInflater inflater;
        ASSERT_EQ(inflater.inflate(bytesOf(input.compressed), bytesOf(input.preceding), input.record).size(),
                  place.uncompressed.length);
        GetParam().damage(input);
        const DamageRow& row = GetParam();
        testing::expectDeltaError(
            [&] { inflater.inflate(bytesOf(input.compressed), bytesOf(input.preceding), input.record); },
            i + 1 == places.size() && row.problemOfTheLast != nullptr ? row.problemOfTheLast : row.problem);
        // The inflater is as good as new for the next chunk.
        const ChunkInput good{file.container.substr(place.compressed.offset, place.compressed.length),
                              file.data.substr(0, start), file.index.chunks[i]};
        EXPECT_EQ(inflater.inflate(bytesOf(good.compressed), bytesOf(good.preceding), good.record).size(),
                  place.uncompressed.length);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedChunk,
    ::testing::Values(
        DamageRow{"OneByteShort", [](ChunkInput& c) { c.compressed.pop_back(); },
                  "compressed bytes given, its record says"},
        DamageRow{"CutShortAsItsRecordSays",
                  [](ChunkInput& c) {
                      c.compressed.resize(c.compressed.size() / 2);
                      c.record.compressedLength = static_cast<std::uint16_t>(c.compressed.size());
                  },
                  "bytes, its record says"},
        DamageRow{"ABitFlipped", [](ChunkInput& c) { c.compressed[c.compressed.size() / 2] ^= 0x10; },
                  "chunk "},
        DamageRow{"InvalidBlockType", [](ChunkInput& c) { c.compressed[0] = static_cast<char>(0x07); },
                  "damaged deflate data (invalid block type)"},
        DamageRow{"WrongPrecedingBytes",
                  [](ChunkInput& c) { std::fill(c.preceding.begin(), c.preceding.end(), 'x'); },
                  "its bytes do not match its hash"},
        DamageRow{"RecordTooShort", [](ChunkInput& c) { --c.record.uncompressedLength; },
                  "inflates to more than"},
        DamageRow{"RecordTooLong", [](ChunkInput& c) { ++c.record.uncompressedLength; },
                  "bytes, its record says"},
        DamageRow{"HashOfAnotherChunk", [](ChunkInput& c) { c.record.hash[0] ^= 1; },
                  "do not match its hash"},
        DamageRow{"BytesAfterTheEnd",
                  [](ChunkInput& c) {
                      c.compressed += "\xff\xff";
                      c.record.compressedLength = static_cast<std::uint16_t>(c.compressed.size());
                  },
                  "damaged deflate data (invalid block type)",
                  "2 compressed bytes are left over after its end"}),
    testing::rowName);

} // namespace
} // namespace patchmere
