/*
 * Pins the chunk, file and group hashes to known values and checks where GroupCutter ends a group.
 * The same inputs go through the one-call functions and the incremental hashers, which must agree.
 * hex shows hash bytes in stored order, while hashValue reads them as one number, so the expected
 * values come in both forms.
 */
#include "DeltaTestData.h"

#include "delta/ChunkHashes.h"
#include "delta/ChunkIndex.h"
#include "delta/GroupCutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace patchmere {
namespace {

using testing::bytesOf;

// Writes two digits a byte, high half first, so 0x0e becomes 0e and the leading zero stays.
template <std::size_t Size> std::string hex(const std::array<std::uint8_t, Size>& hash) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : hash)
        text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

// 40 rounds of all 256 byte values make 10240 bytes, the 10 KiB of its row.
std::string repeatedBytes() {
    std::string text;
    for (int round = 0; round < 40; ++round)
        for (int i = 0; i < 256; ++i)
            text.push_back(static_cast<char>(i));
    return text;
}

// Chunk hashes: XXH3-64 as the xxhsum tool gives it (xxhsum -H3), stored little-endian. File
// hashes: Python's hashlib.blake2b(data, digest_size=32).
TEST(ChunkHashes, AreXxh3OfTheChunkAndBlake2b256OfTheFile) {
    const struct {
        const char* name;
        std::string data;
        std::uint64_t chunk;
        const char* file;
    } rows[] = {
        {"empty", "", 0x2d06800538d394c2, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
        {"abc", "abc", 0x78af5f94892f3950, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
        {"10 KiB", repeatedBytes(), 0xc03d2231ab9348f3,
         "1ed0d7616785400ccd2dc0ba224e13482b6120adff1b9cd7fb31be806b6892d1"},
        {"1 MB", std::string(1000000, 'a'), 0xb1fd6fae5285c4eb,
         "0741850f36cba4259628355d1073e24ddb9ca0e1bfac36fd39ae5dc2101e23a4"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hashValue(chunkHash(bytesOf(row.data))), row.chunk) << row.name;
        EXPECT_EQ(hex(hash256(bytesOf(row.data))), row.file) << row.name;
        // The same fed piece by piece, twice over one hasher (it starts over after finish).
        ChunkHasher chunkHasher;
        Blake2b<32> fileHasher;
        for (int round = 0; round < 2; ++round) {
            // 4099 does not divide 10240, so that row arrives as 4099, 4099 and 2042 bytes. The
            // empty row skips this loop, and finish alone must give the hash of no input.
            for (std::size_t offset = 0; offset < row.data.size(); offset += 4099) {
                const auto piece = bytesOf(std::string_view(row.data).substr(offset, 4099));
                chunkHasher.update(piece);
                fileHasher.update(piece);
            }
            EXPECT_EQ(hashValue(chunkHasher.finish()), row.chunk) << row.name << ", round " << round;
            EXPECT_EQ(hex(fileHasher.finish()), row.file) << row.name << ", round " << round;
        }
    }
}

TEST(ChunkHashes, GroupHashIsTheHashOfTheChunkHashesOneAfterTheOther) {
    const std::vector<ChunkRecord> records{{chunkHash(bytesOf("abc")), 3, 5}, {chunkHash(bytesOf("")), 1, 1}};
    // The expected text is the 8 bytes in stored order, unlike the chunk numbers in the table
    // above.
    EXPECT_EQ(hex(groupHash(records)), "f03750b637dd5e2b");
}

TEST(ChunkHashes, HashValueReadsTheBytesAsLittleEndian) {
    // The last byte, 0x88, lands on top, so a shift done in 32 bits or a sign extension would
    // show.
    EXPECT_EQ(hashValue({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88}), 0x8807060504030201u);
}

TEST(GroupCutter, EndsAGroupAtAHashWithLowZeroBitsOrWhenItIsFull) {
    const ChunkHash odd{0x01};  // low bit set: never ends a group of groupBits 1
    const ChunkHash even{0x02}; // low bit clear: ends one of groupBits 1, not of groupBits 2
    const ChunkHash zero{0x00}; // ends a group of any groupBits
    // A group is full at 4 << groupBits chunks, 8 for groupBits 1: 17 odd hashes end groups at the
    // 8th and 16th. In the last row zero ends one at the 3rd, so the next full one ends at the
    // 11th, not the 8th.
    const struct {
        const char* name;
        std::uint8_t groupBits;
        std::vector<ChunkHash> hashes;
        std::vector<bool> ends;
    } rows[] = {
        {"low bit clear", 1, {odd, even, odd, odd}, {false, true, false, false}},
        {"two low bits", 2, {even, even, zero, odd}, {false, false, true, false}},
        {"full at 4 << 1",
         1,
         std::vector<ChunkHash>(17, odd),
         {false, false, false, false, false, false, false, true, false, false, false, false, false, false,
          false, true, false}},
        {"count starts again after a hash ends one",
         1,
         {odd, odd, zero, odd, odd, odd, odd, odd, odd, odd, odd},
         {false, false, true, false, false, false, false, false, false, false, true}},
    };
    for (const auto& row : rows) {
        // The cutter counts the chunks of the open group, so each row needs its own.
        GroupCutter cutter(row.groupBits);
        std::vector<bool> ends;
        for (const ChunkHash& hash : row.hashes)
            ends.push_back(cutter.endsAfter(hash));
        EXPECT_EQ(ends, row.ends) << row.name;
    }
}

} // namespace
} // namespace patchmere
