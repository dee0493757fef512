/*
 * Checks SHA-256 against known digests, checks that hashing in pieces or from a file gives the
 * same digest as one call, and checks that the hexadecimal reader accepts a single spelling.
 */
#include "signing/Sha256.h"
#include "signing/Hex.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace patchmere {
namespace {

// A view, not a copy: the text must outlive the span, as the string literals used here do.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Signing_Sha256, KnownDigests) {
    EXPECT_EQ(toHex(sha256(bytesOf(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(toHex(sha256(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Pieces of every awkward size around the 64-byte block give the one-call digest, and so does
// reading the same bytes back from a file.
TEST(Signing_Sha256, PiecewiseAndFileDigestsEqualTheOneCallDigest) {
    testkit::TempDir folder;
    for (const std::size_t size : {0u, 1u, 2u, 63u, 64u, 65u, 4096u, 1u << 20}) {
        std::vector<std::uint8_t> data(size);
        // Bytes depend on position and size and wrap at 256: for size 65, byte 2 is 2 * 131 + 65 =
        // 327, stored as 71.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i * 131 + size);
        const Digest whole = sha256(data);
        for (const std::size_t piece : {1u, 63u, 64u, 65u, 4096u}) {
            Sha256 hash;
            // The last piece is cut to what is left: 65 bytes in pieces of 64 give updates of 64
            // and 1. Size 0 makes no update at all.
            for (std::size_t at = 0; at < size; at += piece)
                hash.update(std::span(data).subspan(at, std::min(piece, size - at)));
            EXPECT_EQ(hash.finish(), whole) << size << " bytes in pieces of " << piece;
        }
        const auto path = folder / ("data" + std::to_string(size));
        testkit::writeFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), size));
        EXPECT_EQ(sha256File(path), whole) << size << " bytes";
    }
    EXPECT_THROW(sha256File(folder / "missing"), std::runtime_error);
}

TEST(Signing_Hex, OneSpellingPerValue) {
    const Digest digest = sha256(bytesOf("abc"));
    const std::string text = toHex(digest);
    EXPECT_EQ(digestFromHex(text), digest);
    std::string upper = text;
    // The digest of "abc" starts with b, so this changes only the letter case, not the value.
    upper[0] = 'B';
    std::string blank = text;
    blank[0] = ' ';
    for (const std::string& bad : {upper, text.substr(1), text + "0", blank, std::string()})
        EXPECT_FALSE(digestFromHex(bad).has_value()) << '"' << bad << '"';
}

} // namespace
} // namespace patchmere
