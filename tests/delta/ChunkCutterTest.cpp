/*
 * Checks where ChunkCutter cuts a stream: in the same places however the input is split, within
 * the minimum and maximum length, and mostly unchanged by a local edit. cutLengths turns the
 * cutter's two callbacks, one for bytes and one for a cut, into a list of chunk lengths that the
 * first two tests examine. The edit test works on chunk hashes instead, and the last test gives
 * the constructor parameters it must refuse.
 */
#include "DeltaTestData.h"

#include "delta/ChunkCutter.h"
#include "delta/DeltaError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace patchmere {
namespace {

using testing::bytesOf;
using testing::gameLikeData;

// The chunk lengths of data fed in pieces of the sizes given, cycling through them.
std::vector<std::uint32_t> cutLengths(std::string_view data, const ChunkParameters& parameters,
                                      const std::vector<std::size_t>& pieceSizes) {
    // The part callback adds bytes to the open chunk and the cut callback closes it, so bytes that
    // arrive after a cut count towards the next chunk. pieceSizes must be non-empty and hold a
    // size above 0, or the loop cannot advance.
    ChunkCutter cutter(parameters);
    std::vector<std::uint32_t> lengths;
    std::uint32_t length = 0;
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < data.size(); ++i) {
        const std::size_t size = std::min(pieceSizes[i % pieceSizes.size()], data.size() - offset);
        cutter.feed(
            bytesOf(data.substr(offset, size)),
            [&](auto part) { length += static_cast<std::uint32_t>(part.size()); },
            [&] {
                lengths.push_back(length);
                length = 0;
            });
        offset += size;
    }
    // Bytes after the last cut are still pending in the cutter, and its count must match the one
    // kept here.
    EXPECT_EQ(cutter.pendingLength(), length);
    // Data that ends right on a cut leaves 0 here, and then no empty chunk is listed.
    if (length > 0)
        lengths.push_back(length);
    return lengths;
}

TEST(ChunkCutter, CutsTheSameWhateverThePieceSizes) {
    const std::string data = gameLikeData((std::size_t{3} << 20) + 123, 5);
    const auto whole = cutLengths(data, {}, {data.size()});
    // Guards the comparison below: with few or no cuts, equal lists would prove little.
    ASSERT_GT(whole.size(), 100u);
    std::mt19937 random(9);
    std::vector<std::size_t> uneven;
    for (int i = 0; i < 1000; ++i)
        uneven.push_back(1 + random() % 70000);
    const struct {
        const char* name;
        std::vector<std::size_t> pieces;
    } rows[] = {{"1", {1}},   {"2", {2}},        {"63", {63}},         {"64", {64}},
                {"65", {65}}, {"4 KiB", {4096}}, {"1 MiB", {1 << 20}}, {"uneven", uneven}};
    for (const auto& row : rows)
        EXPECT_EQ(cutLengths(data, {}, row.pieces), whole) << "pieces of " << row.name;
}

struct BoundsRow {
    const char* name;
    ChunkParameters parameters;
};

class ChunkBounds : public ::testing::TestWithParam<BoundsRow> {};

TEST_P(ChunkBounds, EveryChunkButTheLastIsBetweenMinAndMax) {
    const ChunkParameters p = GetParam().parameters;
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64},
                                   std::size_t{65}, std::size_t{4096}, std::size_t{1} << 20}) {
        const std::string data = gameLikeData(size, static_cast<unsigned>(size));
        const auto lengths = cutLengths(data, p, {4096});
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            total += lengths[i];
            EXPECT_LE(lengths[i], p.maxChunk) << "size " << size << ", chunk " << i;
            // Only the last chunk may be shorter than minChunk, down to 1 byte. The max with 1
            // matters for EveryByte, whose minChunk is 0: an empty chunk must fail there too.
            EXPECT_GE(lengths[i], i + 1 < lengths.size() ? std::max<std::uint32_t>(p.minChunk, 1) : 1)
                << "size " << size << ", chunk " << i;
        }
        EXPECT_EQ(total, size);
    }
}

// FixedLength has min, average and max all at 4096, so 1 MiB must give 256 equal chunks. EveryByte
// allows at most 1 byte a chunk, so the same size gives 1048576.
INSTANTIATE_TEST_SUITE_P(Parameters, ChunkBounds,
                         ::testing::Values(BoundsRow{"Defaults", {}},
                                           BoundsRow{"Small", testing::smallChunks},
                                           BoundsRow{"FixedLength", {4096, 4096, 4096, 6}},
                                           BoundsRow{"EveryByte", {0, 1, 1, 1}},
                                           BoundsRow{"Largest", {16384, 32768, 65535, 16}}),
                         testing::rowName);

struct EditRow {
    const char* name;
    std::size_t offset;  // where the edit starts, in the 4 MiB original
    std::size_t removed; // bytes of the original taken out there
    std::size_t inserted;
};

class EditedFile : public ::testing::TestWithParam<EditRow> {};

// Content-defined cuts find their way back to the original ones shortly after an edit, so only the
// chunks around it differ: the one or two the edit falls in, and the next one or two while the cuts
// fall back into step.
TEST_P(EditedFile, SharesEveryChunkButThoseAroundTheEdit) {
    const EditRow row = GetParam();
    const std::string original = gameLikeData(std::size_t{4} << 20, 11);
    // substr throws if offset + removed passes the original's end. OneByteChanged removes 1 and
    // inserts 1, so nothing after it moves; the insertion rows shift the rest by 1000.
    const std::string edited = original.substr(0, row.offset) + gameLikeData(row.inserted, 12) +
                               original.substr(row.offset + row.removed);
    const auto before = testing::chunkHashesOf(original, {});
    const auto after = testing::chunkHashesOf(edited, {});
    const std::set<ChunkHash> known(before.begin(), before.end());
    // Counts the chunks of the edited data whose hash the original lacks; the count below looks
    // the other way, for original chunks that vanished.
    const auto fresh =
        std::count_if(after.begin(), after.end(), [&](const auto& hash) { return !known.contains(hash); });
    EXPECT_LE(fresh, 4) << "of " << after.size() << " chunks";
    const std::set<ChunkHash> kept(after.begin(), after.end());
    const auto lost =
        std::count_if(before.begin(), before.end(), [&](const auto& hash) { return !kept.contains(hash); });
    EXPECT_LE(lost, 4) << "of " << before.size() << " chunks";
}

INSTANTIATE_TEST_SUITE_P(Edits, EditedFile,
                         ::testing::Values(EditRow{"InsertionInTheMiddle", 2 << 20, 0, 1000},
                                           EditRow{"InsertionAtTheStart", 0, 0, 1000},
                                           EditRow{"RemovalInTheMiddle", 2 << 20, 1000, 0},
                                           EditRow{"OneByteChanged", 3 << 20, 1, 1}),
                         testing::rowName);

TEST(ChunkCutter, RefusesParametersThatBreakTheirRules) {
    // Each row breaks one rule. 0 for both min and average passes the ordering check, so the power
    // of two rule must catch it, and 65536 is one past the largest max.
    const struct {
        ChunkParameters parameters;
        const char* problem;
    } rows[] = {
        {{4096, 2048, 8192, 6}, "break min <= avg <= max <= 65535"},
        {{2048, 8192, 4096, 6}, "break min <= avg <= max <= 65535"},
        {{2048, 8192, 65536, 6}, "break min <= avg <= max <= 65535"},
        {{2048, 6000, 32768, 6}, "average chunk 6000 is not a power of two"},
        {{0, 0, 32768, 6}, "average chunk 0 is not a power of two"},
        {{2048, 8192, 32768, 0}, "groupBits 0 is not 1..16"},
        {{2048, 8192, 32768, 17}, "groupBits 17 is not 1..16"},
    };
    for (const auto& row : rows)
        testing::expectDeltaError([&] { ChunkCutter cutter(row.parameters); }, row.problem);
}

} // namespace
} // namespace patchmere
