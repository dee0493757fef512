/*
 * Checks that BlocksBehind passes on what is added to it, complete and in order, whatever the
 * piece sizes. Pieces go in through add or update, and finish comes last, before the results are
 * compared. An exception thrown in the callback must come out of add or finish.
 */
#include "DeltaTestData.h"

#include "delta/BlocksBehind.h"
#include "delta/HashBehind.h"
#include "signing/Sha256.h"
#include "support/RuntimeError.h"

#include <gtest/gtest.h>

#include <string>

namespace patchmere {
namespace {

using testing::bytesOf;

// Pieces of every size, some larger than a block, some splitting one.
std::string addInPieces(BlocksBehind& behind, std::size_t total) {
    const std::string bytes = testing::gameLikeData(total, 11);
    // Pieces run 1, 8, 57, 400, 2801 and so on, and substr clips the last one to the bytes left.
    for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 7 + 1)
        behind.add(bytesOf(std::string_view(bytes).substr(at, piece)));
    return bytes;
}

TEST(BlocksBehind, TheWorkSeesEveryByteOnceInOrder) {
    std::string seen;
    BlocksBehind behind([&](std::span<const std::uint8_t> bytes) { seen.append(bytes.begin(), bytes.end()); });
    const std::string added = addInPieces(behind, (std::size_t{9} << 20) + 3);
    behind.finish();
    EXPECT_TRUE(seen == added);
}

TEST(BlocksBehind, AFailureOfTheWorkReachesTheCaller) {
    int blocks = 0;
    BlocksBehind behind([&](std::span<const std::uint8_t>) {
        if (++blocks == 2)
            throw RuntimeError("write failed: the disk is full");
    });
    try {
        // The failure may surface in a later add or only in finish, so both stand inside the try;
        // FAIL runs if neither throws.
        addInPieces(behind, std::size_t{20} << 20);
        behind.finish();
        FAIL() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "write failed: the disk is full");
    }
    EXPECT_EQ(blocks, 2) << "the work went on after it failed";
}

TEST(BlocksBehind, HashBehindGivesTheHashOfTheWhole) {
    HashBehind hash;
    const std::string bytes = testing::gameLikeData((std::size_t{5} << 20) + 1, 12);
    hash.update(bytesOf(std::string_view(bytes).substr(0, 100)));
    hash.update(bytesOf(std::string_view(bytes).substr(100)));
    EXPECT_EQ(hash.finish(), sha256(bytesOf(bytes)));
}

} // namespace
} // namespace patchmere
