/*
 * Cuts local files into chunks and groups and checks that those of a published index can be found
 * in them by hash. The published side comes from the container writer, the local side from
 * LocalChunks with the published parameters, and matches are compared by their bytes or hashes.
 * Further tests cover big files cut in two halves, an edited file, an empty one and a missing one.
 */
#include "DeltaTestData.h"

#include "delta/LocalChunks.h"
#include "support/RuntimeError.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

TEST(LocalChunks, FindsEveryChunkAndGroupOfTheSameFileWhereTheIndexPutsThem) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{63}, std::size_t{4096}, std::size_t{1} << 20,
                                   (std::size_t{3} << 20) + 5}) {
        SCOPED_TRACE("size " + std::to_string(size));
        testkit::TempDir dir;
        const auto published = testing::writeChunked(dir.path(), "file.bin", testing::gameLikeData(size, 21),
                                                     {testing::smallChunks, 6, 2});
        // The published parameters must be used here: other parameters could cut at other places,
        // and the hashes would then not match.
        const LocalChunks local(dir / "file.bin", published.index.top.parameters);
        EXPECT_EQ(local.fileSize(), size);
        ASSERT_EQ(local.chunks().size(), published.index.chunks.size());
        ASSERT_EQ(local.groups().size(), published.index.top.groups.size());

        const auto places = testing::allChunkPlaces(published.index);
        for (std::size_t i = 0; i < places.size(); ++i) {
            const LocalChunk* chunk = local.findChunk(published.index.chunks[i]);
            // ASSERT ends the test at a null result, as the lines below read through the pointer.
            ASSERT_NE(chunk, nullptr) << "chunk " << i;
            // A repeated run of bytes is found at its first place; either holds the same bytes.
            EXPECT_EQ(published.data.substr(chunk->offset, chunk->length),
                      published.data.substr(places[i].uncompressed.offset, places[i].uncompressed.length));
        }
        for (std::uint32_t g = 0; g < published.index.top.groups.size(); ++g) {
            const ChunkGroup& group = published.index.top.groups[g];
            // A group is looked up by hash and length; the length is the end of the group in the
            // file less its start.
            const LocalGroup* found = local.findGroup(
                group.groupHash, groupUncompressedEnd(published.index.top, g) - group.uncompressedOffset);
            ASSERT_NE(found, nullptr) << "group " << g;
            EXPECT_EQ(found->chunkCount, group.chunkCount);
            EXPECT_EQ(published.data.substr(found->offset, found->length),
                      published.data.substr(group.uncompressedOffset, found->length));
        }
    }
}

// A big file is cut in two halves at once; the chunks must be those of one pass from the start,
// whether the halves' chunk ends meet soon after the middle or never do.
struct SplitRow {
    const char* name;
    std::string data;
};

class SplitFile : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitFile, IsCutAsOnePassFromTheStartWouldCutIt) {
    testkit::TempDir dir;
    const std::string& data = GetParam().data;
    testkit::writeFile(dir / "big.bin", data);
    const LocalChunks local(dir / "big.bin", {});
    std::vector<ChunkHash> hashes;
    std::uint64_t offset = 0;
    for (const LocalChunk& chunk : local.chunks()) {
        // Each chunk must start where the one before it ended, so the list has no gap or overlap,
        // and the sum after the loop must be the whole file.
        ASSERT_EQ(chunk.offset, offset);
        offset += chunk.length;
        hashes.push_back(chunk.hash);
    }
    EXPECT_EQ(offset, data.size());
    EXPECT_EQ(local.fileSize(), data.size());
    // The expected hashes are from a single pass in memory, so a wrong join between the halves
    // changes the list.
    EXPECT_EQ(hashes, testing::chunkHashesOf(data, {}));
}

// Half of 17 MiB is 8912896, which is 272 times 32768; the 2000 extra bytes put the middle 1000
// bytes past that multiple.
INSTANTIATE_TEST_SUITE_P(
    Halves, SplitFile,
    ::testing::Values(SplitRow{"GameData", testing::gameLikeData(std::size_t{17} << 20, 40)},
                      // Every chunk is as long as the longest: cut from the middle, whose offset is
                      // not a multiple of that length, the ends never meet.
                      SplitRow{"ZerosWhoseEndsNeverMeet", std::string((std::size_t{17} << 20) + 2000, '\0')}),
    testing::rowName);

TEST(LocalChunks, FindsAllButTheChunksAroundAnEdit) {
    testkit::TempDir dir;
    const std::string old = testing::gameLikeData(std::size_t{4} << 20, 30);
    // 1000 bytes are inserted at 2 MiB, so all later bytes move by 1000. Chunks after the
    // insertion must still be found, though their offsets differ in the two files.
    const std::string edited = old.substr(0, 2 << 20) + testing::gameLikeData(1000, 31) + old.substr(2 << 20);
    const auto published = testing::writeChunked(dir.path(), "new.bin", edited, {{}, 6, 2});
    testkit::writeFile(dir / "old.bin", old);
    const LocalChunks local(dir / "old.bin", published.index.top.parameters);

    std::size_t missingChunks = 0;
    // The found offset is into the old file, so the bytes there are hashed again to show that the
    // match is real.
    for (const ChunkRecord& record : published.index.chunks)
        if (const LocalChunk* chunk = local.findChunk(record); chunk == nullptr)
            ++missingChunks;
        else
            EXPECT_EQ(chunkHash(testing::bytesOf(std::string_view(old).substr(chunk->offset, chunk->length))),
                      record.hash);
    EXPECT_LE(missingChunks, 3u) << "of " << published.index.chunks.size();

    std::size_t missingGroups = 0;
    for (std::uint32_t g = 0; g < published.index.top.groups.size(); ++g) {
        const ChunkGroup& group = published.index.top.groups[g];
        if (local.findGroup(group.groupHash, groupUncompressedEnd(published.index.top, g) -
                                                 group.uncompressedOffset) == nullptr)
            ++missingGroups;
    }
    EXPECT_LE(missingGroups, 2u) << "of " << published.index.top.groups.size();
}

// The container writer refuses an empty file, while LocalChunks accepts one and gives empty lists.
TEST(LocalChunks, AnEmptyFileHasNoChunks) {
    testkit::TempDir dir;
    testkit::writeFile(dir / "empty", "");
    const LocalChunks local(dir / "empty", {});
    EXPECT_TRUE(local.chunks().empty());
    EXPECT_TRUE(local.groups().empty());
    EXPECT_EQ(local.fileSize(), 0u);
}

TEST(LocalChunks, AMissingFileIsARuntimeErrorNamingIt) {
    testkit::TempDir dir;
    try {
        // The constructor itself reads the file, so building a temporary is enough to get the
        // error.
        LocalChunks(dir / "missing.bin", {});
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_NE(std::string(error.what()).find("missing.bin"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace patchmere
