/*
 * Tests the binary chunk index from both sides: encodeChunkIndex must write what the parser reads
 * back, and both must refuse an index that breaks a rule. syntheticIndex builds a consistent index
 * in memory, which the tests encode and then parse whole or in parts: header, top, then one
 * group's records at a time. The corruption table changes an encoded index in place through put,
 * get and Layout, and expects the error to name the broken rule, mostly with its offset. Tests
 * that need several groups rely on a fixed chunk count and seed.
 */
#include "DeltaTestData.h"

#include "delta/ChunkIndexParser.h"
#include "delta/ChunkIndexWriter.h"
#include "delta/DeltaError.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace patchmere {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace chunkIndexLayout;

// An index of chunkCount chunks of random hashes and lengths, as a compressor could have made it.
ChunkIndex syntheticIndex(std::size_t chunkCount, const ChunkParameters& parameters, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<ChunkRecord> records(chunkCount);
    std::uint64_t fileSize = 0;
    std::uint64_t deflateSize = 0;
    for (ChunkRecord& record : records) {
        for (auto& byte : record.hash)
            byte = static_cast<std::uint8_t>(random());
        // Lengths run from 1 to maxChunk, without regard to minChunk, as the index only bounds
        // them by 1 and the maximum.
        record.uncompressedLength = static_cast<std::uint16_t>(1 + random() % parameters.maxChunk);
        // A compressed length may pass the plain one by up to 20: with maxChunk 1024 it reaches
        // 1044 at most, well within 16 bits.
        record.compressedLength =
            static_cast<std::uint16_t>(1 + random() % (record.uncompressedLength + 20u));
        // The sums must match the records exactly, since the writer refuses an index whose spans
        // differ from its chunks' lengths.
        fileSize += record.uncompressedLength;
        deflateSize += record.compressedLength;
    }
    return buildChunkIndex(parameters, fileSize, firstChunkOffset + deflateSize + trailerSize,
                           hash256(testing::bytesOf("file")), std::move(records));
}

// The top is the 80-byte header plus one entry a group; the chunk records start right after it.
std::uint64_t topLengthOf(const ChunkIndex& index) {
    return headerSize + groupEntrySize * index.top.groups.size();
}

TEST(ChunkIndex, WritesAndParsesBackTheSameIndexWholeAndInParts) {
    for (const std::size_t chunks : {1, 2, 63, 64, 65, 4096}) {
        SCOPED_TRACE("chunks: " + std::to_string(chunks));
        // A group holds at most 16 chunks here, so 4096 chunks make 256 groups or more, while 1
        // chunk makes a single one.
        const ChunkIndex index = syntheticIndex(chunks, testing::smallChunks, static_cast<unsigned>(chunks));
        const Bytes bytes = encodeChunkIndex(index);
        ASSERT_EQ(bytes.size(), topLengthOf(index) + chunkRecordSize * chunks);
        EXPECT_EQ(parseChunkIndex(bytes), index);

        // As a player fetches it: 80 bytes, then the top, then each group's records alone.
        const std::uint64_t topLength = chunkIndexTopLength(std::span(bytes).first(headerSize));
        EXPECT_EQ(topLength, topLengthOf(index));
        const ChunkIndexTop top = parseChunkIndexTop(std::span(bytes).first(topLength));
        EXPECT_EQ(top, index.top);
        std::vector<ChunkRecord> records;
        // Each range must start where the one before ended, so the groups cover the records with
        // no gap or overlap.
        std::uint64_t expectedOffset = topLength;
        for (std::uint32_t g = 0; g < top.groups.size(); ++g) {
            const ByteRange range = groupRecordsRange(top, g);
            EXPECT_EQ(range.offset, expectedOffset) << "group " << g;
            expectedOffset += range.length;
            const auto group =
                parseGroupRecords(top, g, std::span(bytes).subspan(range.offset, range.length));
            records.insert(records.end(), group.begin(), group.end());
        }
        EXPECT_EQ(expectedOffset, bytes.size());
        EXPECT_EQ(records, index.chunks);
    }
}

TEST(ChunkIndex, GroupsFollowTheChunkHashesAndTheirOffsetsAddUp) {
    const ChunkIndex index = syntheticIndex(500, testing::smallChunks, 3);
    // Running totals of the chunks seen so far; at the start of each group they must equal its
    // stored offsets.
    std::uint64_t uncompressed = 0;
    std::uint64_t compressed = firstChunkOffset;
    for (std::uint32_t g = 0; g < index.top.groups.size(); ++g) {
        const ChunkGroup& group = index.top.groups[g];
        EXPECT_EQ(group.uncompressedOffset, uncompressed);
        EXPECT_EQ(group.compressedOffset, compressed);
        const bool last = g + 1 == index.top.groups.size();
        for (std::uint32_t i = 0; i < group.chunkCount; ++i) {
            const ChunkRecord& record = index.chunks[group.firstChunk + i];
            uncompressed += record.uncompressedLength;
            compressed += record.compressedLength;
            // Low 2 bits zero end a group; a group that is full (16 chunks) or last ends anyway.
            const bool endsHere = (hashValue(record.hash) & 3) == 0;
            const bool lastInGroup = i + 1 == group.chunkCount;
            // Checked in both directions: no chunk inside a group has an ending hash, and a group
            // cut short must have one at its end.
            if (!lastInGroup) {
                EXPECT_FALSE(endsHere)
                    << "chunk " << group.firstChunk + i << " should have ended group " << g;
            } else if (!last && group.chunkCount < 16) {
                EXPECT_TRUE(endsHere) << "group " << g << " ends at chunk " << group.firstChunk + i;
            }
        }
    }
    // After the loop the totals cover all chunks, so they must give the full file size, and with
    // the trailer the container size.
    EXPECT_EQ(uncompressed, index.top.fileSize);
    EXPECT_EQ(compressed + trailerSize, index.top.containerSize);
}

// Overwrites size bytes, lowest first, and never grows the vector, so the field must already lie
// inside it. For example 300 in 4 bytes becomes 2c 01 00 00.
void put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The inverse of put: it starts from the highest byte and shifts the value up by 8 before adding
// the next lower one, so 2c 01 00 00 gives 300 again.
std::uint64_t get(const Bytes& bytes, std::size_t offset, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | bytes[offset + i];
    return value;
}

// Where fields are in the index file the corruptions damage.
struct Layout {
    std::size_t top; // where the records start
    // Entry 0 lies at 80, behind the header. Within an entry the rows use +0 for the first chunk,
    // +4 chunk count, +8 uncompressed offset, +16 compressed offset and +24 groupHash.
    std::size_t group(std::size_t g) const { return headerSize + groupEntrySize * g; }
    // Within a record the hash is at +0, the length at +8 and the compressed length at +10, 2
    // bytes for either length.
    std::size_t record(std::size_t i) const { return top + chunkRecordSize * i; }
};

// The expected text may be a fragment where the rest depends on the random data. Inside damage the
// bytes change first and the text is built after, so a get in the return statement reads the new
// value.
struct CorruptionRow {
    const char* name;
    // Damages the index and returns what the error must say, offset included.
    std::function<std::string(Bytes&, const Layout&)> damage;
};

class CorruptIndex : public ::testing::TestWithParam<CorruptionRow> {};

TEST_P(CorruptIndex, IsRefusedWithTheRuleAndItsOffset) {
    const ChunkIndex index = syntheticIndex(40, testing::smallChunks, 17);
    // Rows reach for group 2 and for records 0 and 1 of group 0, so an index without them must
    // stop the test here.
    ASSERT_GE(index.top.groups.size(), 3u);
    ASSERT_GE(index.top.groups[0].chunkCount, 2u);
    Bytes bytes = encodeChunkIndex(index);
    const std::string expected = GetParam().damage(bytes, Layout{topLengthOf(index)});
    testing::expectDeltaError([&] { parseChunkIndex(bytes); }, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CorruptIndex,
    ::testing::Values(
        CorruptionRow{"WrongMagic",
                      [](Bytes& b, const Layout&) {
                          b[3] = 'Y';
                          return "magic is not \"PMCX\" at offset 0";
                      }},
        CorruptionRow{"Version",
                      [](Bytes& b, const Layout&) {
                          // The first format, whose chunk hashes were BLAKE2b.
                          put(b, 4, 1, 2);
                          return "version 1 is not 2 at offset 4";
                      }},
        CorruptionRow{"ReservedAfterVersion",
                      [](Bytes& b, const Layout&) {
                          b[7] = 1;
                          return "reserved bytes are not zero at offset 6";
                      }},
        CorruptionRow{"ReservedAfterGroupBits",
                      [](Bytes& b, const Layout&) {
                          b[22] = 0x80;
                          return "reserved byte is not zero at offset 22";
                      }},
        CorruptionRow{"AverageNotAPowerOfTwo",
                      [](Bytes& b, const Layout&) {
                          // 300 lies between min 64 and max 1024, so only the power of two rule
                          // fails. The error points to 8, where the cut parameters begin, and not
                          // to the average at 12.
                          put(b, 12, 300, 4);
                          return "average chunk 300 is not a power of two at offset 8";
                      }},
        CorruptionRow{"MaxAbove65535",
                      [](Bytes& b, const Layout&) {
                          // 65536 is the first value too large for the 2-byte length of a chunk
                          // record.
                          put(b, 16, 65536, 4);
                          return "min/avg/max 64/256/65536 break min <= avg <= max <= 65535 at offset 8";
                      }},
        CorruptionRow{"MinAboveAverage",
                      [](Bytes& b, const Layout&) {
                          put(b, 8, 512, 4);
                          return "min/avg/max 512/256/1024 break";
                      }},
        CorruptionRow{"GroupBits",
                      [](Bytes& b, const Layout&) {
                          b[20] = 17;
                          return "groupBits 17 is not 1..16 at offset 8";
                      }},
        CorruptionRow{"EmptyFile",
                      [](Bytes& b, const Layout&) {
                          put(b, 24, 0, 8);
                          return "file size 0 is not 1 .. 2147483647 at offset 24";
                      }},
        CorruptionRow{"FileOf2GiB",
                      [](Bytes& b, const Layout&) {
                          put(b, 24, 0x80000000, 8);
                          return "file size 2147483648 is not 1 .. 2147483647 at offset 24";
                      }},
        CorruptionRow{"ContainerWithoutRoomForAChunk",
                      [](Bytes& b, const Layout&) {
                          // The 6 bytes ahead of the first chunk and the trailer must leave room
                          // for at least one compressed byte.
                          put(b, 32, 10, 8);
                          return "container size 10 leaves no room for a chunk at offset 32";
                      }},
        CorruptionRow{"MoreChunksThanBytes",
                      [](Bytes& b, const Layout&) {
                          // A chunk holds at least 1 byte, so one chunk more than the file has
                          // bytes cannot be right.
                          put(b, 72, get(b, 24, 8) + 1, 4);
                          return "does not fit a file of";
                      }},
        CorruptionRow{"NoGroups",
                      [](Bytes& b, const Layout&) {
                          put(b, 76, 0, 4);
                          return "group count 0 does not fit 40 chunks in groups of 1 .. 16 at offset 76";
                      }},
        CorruptionRow{"GroupsNotContiguous",
                      [](Bytes& b, const Layout& at) {
                          // Group 1 must start where group 0 ends, which is group 0's chunk count,
                          // since group 0 starts at chunk 0.
                          put(b, at.group(1), get(b, at.group(1), 4) + 1, 4);
                          return "group 1 starts at chunk " + std::to_string(get(b, at.group(1), 4)) +
                                 ", not at " + std::to_string(get(b, at.group(0) + 4, 4)) + " at offset " +
                                 std::to_string(at.group(1));
                      }},
        CorruptionRow{"GroupWithoutChunks",
                      [](Bytes& b, const Layout& at) {
                          put(b, at.group(0) + 4, 0, 4);
                          return "group 0 holds 0 chunks, not 1 .. 16 at offset 84";
                      }},
        CorruptionRow{"GroupsMissAChunk",
                      [](Bytes& b, const Layout&) {
                          // 41 chunks still fit the group count, as 3 groups can hold 48, so only
                          // the sum over the groups shows the mismatch.
                          put(b, 72, get(b, 72, 4) + 1, 4);
                          return "the groups hold 40 chunks, not 41 at offset 72";
                      }},
        CorruptionRow{"FirstGroupNotAtTheStart",
                      [](Bytes& b, const Layout& at) {
                          put(b, at.group(0) + 8, 5, 8);
                          return "group 0's uncompressed offset 5 is not 0 at offset 88";
                      }},
        CorruptionRow{"FirstGroupNotBehindTheHeaders",
                      [](Bytes& b, const Layout& at) {
                          put(b, at.group(0) + 16, 7, 8);
                          return "group 0's compressed offset 7 is not 6 at offset 96";
                      }},
        CorruptionRow{"OffsetsNotIncreasing",
                      [](Bytes& b, const Layout& at) {
                          // Equal offsets are refused too: a group holds at least one chunk of at
                          // least 1 byte, so each must start past the one before.
                          put(b, at.group(2) + 8, get(b, at.group(1) + 8, 8), 8);
                          return "group 2's uncompressed offset " + std::to_string(get(b, at.group(1) + 8, 8)) +
                                 " is not past group 1's uncompressed offset " +
                                 std::to_string(get(b, at.group(1) + 8, 8)) + " at offset " +
                                 std::to_string(at.group(2) + 8);
                      }},
        CorruptionRow{"CompressedOffsetPastTheEnd",
                      [](Bytes& b, const Layout& at) {
                          // Group 1's offset becomes the container size, and the break shows at
                          // group 2, whose own offset now lies before it.
                          put(b, at.group(1) + 16, get(b, 32, 8), 8);
                          return "is not past group 1's compressed offset";
                      }},
        CorruptionRow{"GroupOffsetMoved",
                      [](Bytes& b, const Layout& at) {
                          // Group 0's span is the distance to group 1's offset. One byte more
                          // there leaves the records untouched, so their sum falls 1 short;
                          // subtracting 1 gives the original span, as group 0 starts at 0.
                          put(b, at.group(1) + 8, get(b, at.group(1) + 8, 8) + 1, 8);
                          return "group 0's chunks add up to " + std::to_string(get(b, at.group(1) + 8, 8) - 1) +
                                 " bytes, not the " + std::to_string(get(b, at.group(1) + 8, 8)) +
                                 " of its span in the file at offset " + std::to_string(at.top);
                      }},
        CorruptionRow{"CompressedSpanTooLong",
                      [](Bytes& b, const Layout&) {
                          // The last group has no next offset, so its compressed span runs to the
                          // container size less the trailer. One byte more makes it 1 longer than
                          // its chunks.
                          put(b, 32, get(b, 32, 8) + 1, 8);
                          return "compressed bytes, not the";
                      }},
        CorruptionRow{"ChunkOfLengthZero",
                      [](Bytes& b, const Layout& at) {
                          put(b, at.record(1) + 8, 0, 2);
                          return "chunk 1's length 0 is not 1 .. 1024 at offset " + std::to_string(at.record(1) + 8);
                      }},
        CorruptionRow{"ChunkLongerThanMax",
                      [](Bytes& b, const Layout& at) {
                          put(b, at.record(2) + 8, 1025, 2);
                          return "chunk 2's length 1025 is not 1 .. 1024 at offset " +
                                 std::to_string(at.record(2) + 8);
                      }},
        CorruptionRow{"ChunkWithoutCompressedBytes",
                      [](Bytes& b, const Layout& at) {
                          put(b, at.record(0) + 10, 0, 2);
                          return "chunk 0's compressed length is 0 at offset " + std::to_string(at.record(0) + 10);
                      }},
        CorruptionRow{"LengthsMovedBetweenChunks",
                      [](Bytes& b, const Layout& at) {
                          // Moves 1 byte from one chunk to the other, in the direction that keeps
                          // chunk 0's length above 0. The group's sum stays the same, so only
                          // recordsHash can tell.
                          const auto first = get(b, at.record(0) + 8, 2);
                          const auto second = get(b, at.record(1) + 8, 2);
                          put(b, at.record(0) + 8, first > 1 ? first - 1 : first + 1, 2);
                          put(b, at.record(1) + 8, first > 1 ? second + 1 : second - 1, 2);
                          return "group 0's records do not match its recordsHash at offset " + std::to_string(at.top);
                      }},
        CorruptionRow{"ChunkHashChanged",
                      [](Bytes& b, const Layout& at) {
                          b[at.record(5)] ^= 1;
                          return "records do not match its recordsHash";
                      }},
        CorruptionRow{"GroupHashChanged",
                      [](Bytes& b, const Layout& at) {
                          // groupHash sits in the top and covers the chunk hashes alone, so it can
                          // be wrong while recordsHash still matches.
                          b[at.group(1) + 24] ^= 1;
                          return "group 1's chunk hashes do not match its groupHash";
                      }},
        CorruptionRow{"TruncatedInTheHeader",
                      [](Bytes& b, const Layout&) {
                          b.resize(79);
                          return "truncated: 79 bytes, fewer than the 80 of the header at offset 79";
                      }},
        CorruptionRow{"TruncatedInTheTop",
                      [](Bytes& b, const Layout& at) {
                          b.resize(at.group(1));
                          return "truncated: the top is " + std::to_string(at.top) + " bytes, " +
                                 std::to_string(at.group(1)) + " given";
                      }},
        CorruptionRow{"TruncatedByOneByte",
                      [](Bytes& b, const Layout&) {
                          // The size is read after the removal, so size + 1 is the full length and
                          // size is the offset of the missing byte.
                          b.pop_back();
                          return "truncated: the index is " + std::to_string(b.size() + 1) + " bytes, " +
                                 std::to_string(b.size()) + " given at offset " + std::to_string(b.size());
                      }},
        CorruptionRow{"OneByteExtra",
                      [](Bytes& b, const Layout&) {
                          b.push_back(0);
                          return "1 byte after the last chunk record at offset " + std::to_string(b.size() - 1);
                      }}),
    testing::rowName);

TEST(ChunkIndex, PartsAreRefusedWhenTheyAreNotExactlyTheirBytes) {
    const ChunkIndex index = syntheticIndex(40, testing::smallChunks, 17);
    Bytes bytes = encodeChunkIndex(index);
    const std::size_t topLength = topLengthOf(index);

    // One byte more than the top, taken from the first record; the next check shortens the same
    // copy to one byte less.
    const Bytes top(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(topLength) + 1);
    testing::expectDeltaError([&] { parseChunkIndexTop(top); },
                              "1 byte after the end of the top at offset " + std::to_string(topLength));
    testing::expectDeltaError([&] { parseChunkIndexTop(std::span(top).first(topLength - 1)); },
                              "truncated: the top is " + std::to_string(topLength));
    testing::expectDeltaError([&] { chunkIndexTopLength(std::span(bytes).first(79)); }, "fewer than the 80");

    // A header claiming the most groups a file can have: refused for what is missing, before any
    // memory is taken for the groups.
    Bytes claim(bytes.begin(), bytes.begin() + headerSize);
    // The three values agree with each other, as 0x7fffffff one-byte chunks in as many groups fill
    // such a file, so the header's own rules pass.
    put(claim, 24, 0x7fffffff, 8);
    put(claim, 72, 0x7fffffff, 4);
    put(claim, 76, 0x7fffffff, 4);
    const std::uint64_t claimed = headerSize + groupEntrySize * std::uint64_t{0x7fffffff};
    EXPECT_EQ(chunkIndexTopLength(claim), claimed);
    testing::expectDeltaError([&] { parseChunkIndexTop(claim); },
                              "truncated: the top is " + std::to_string(claimed) + " bytes, 80 given");
    testing::expectDeltaError([&] { parseChunkIndex(claim); }, "truncated: the top is");

    const ByteRange range = groupRecordsRange(index.top, 1);
    testing::expectDeltaError(
        [&] { parseGroupRecords(index.top, 1, std::span(bytes).subspan(range.offset, range.length - 1)); },
        "group 1's records are " + std::to_string(range.length) + " bytes, " +
            std::to_string(range.length - 1) + " given at offset " + std::to_string(range.offset));
    // Another group's records, well formed in themselves, do not pass for this group's.
    for (std::uint32_t g = 1; g < index.top.groups.size(); ++g) {
        // A group with another chunk count would fail on length alone. Skipping it leaves groups
        // whose records have the same size, where the contents must decide.
        if (index.top.groups[g].chunkCount != index.top.groups[0].chunkCount)
            continue;
        const ByteRange first = groupRecordsRange(index.top, 0);
        EXPECT_THROW(parseGroupRecords(index.top, g, std::span(bytes).subspan(first.offset, first.length)),
                     DeltaError)
            << "group 0's records taken for group " << g;
    }
    const auto groups = static_cast<std::uint32_t>(index.top.groups.size());
    testing::expectDeltaError([&] { groupRecordsRange(index.top, groups); },
                              "no group " + std::to_string(groups));
    // The group number is checked before the length of the empty span, or the error would speak of
    // bytes.
    testing::expectDeltaError([&] { parseGroupRecords(index.top, groups, {}); }, "no group");
}

TEST(ChunkIndex, WriterRefusesAnIndexNoPlayerWouldAccept) {
    // The groups are made by buildChunkIndex, so a later change to a record or a total leaves the
    // stored hashes and offsets behind. A file size 1 larger stretches the last group's span past
    // what its chunks add up to.
    const struct {
        const char* name;
        std::function<void(ChunkIndex&)> damage;
        const char* problem;
    } rows[] = {
        {"a record changed after grouping", [](ChunkIndex& i) { i.chunks[3].hash[0] ^= 1; },
         "records do not match its recordsHash"},
        {"a record's length changed after grouping", [](ChunkIndex& i) { ++i.chunks[3].compressedLength; },
         "compressed bytes, not the"},
        {"a chunk count that is not the records'", [](ChunkIndex& i) { ++i.top.chunkCount; },
         "chunk count differs from its records"},
        {"a file size its chunks do not fill", [](ChunkIndex& i) { ++i.top.fileSize; }, "add up to"},
    };
    for (const auto& row : rows) {
        ChunkIndex index = syntheticIndex(40, testing::smallChunks, 17);
        row.damage(index);
        SCOPED_TRACE(row.name);
        // Two calls, as each checks one fragment of the same message: the writer's prefix and the
        // rule that failed.
        testing::expectDeltaError([&] { encodeChunkIndex(index); }, "refusing to write a chunk index");
        testing::expectDeltaError([&] { encodeChunkIndex(index); }, row.problem);
    }
}

} // namespace
} // namespace patchmere
