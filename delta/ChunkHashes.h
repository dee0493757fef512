#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace patchmere {

/// Names a chunk (XXH3-64 of its bytes, stored little-endian), and a group by its chunks' hashes
/// (BLAKE2b with an 8-byte output). A chunk hash only finds bytes worth reusing: it is fast, not
/// cryptographic, and what vouches for an assembled file is its SHA-256 file hash.
using ChunkHash = std::array<std::uint8_t, 8>;
/// BLAKE2b-256: a group's records as stored in the index (a whole file's hash is SHA-256).
using Hash256 = std::array<std::uint8_t, 32>;

/// BLAKE2b with an output of Size bytes (8 or 32) over bytes that arrive piece by piece.
template <std::size_t Size> class Blake2b {
public:
    /// Throws RuntimeError when libsodium cannot start.
    Blake2b();
    /// Adds the next bytes.
    void update(std::span<const std::uint8_t> bytes);
    /// The hash of everything added; the object starts over afterwards.
    std::array<std::uint8_t, Size> finish();

private:
    alignas(64) std::array<unsigned char, 384> m_state; // crypto_generichash_state, kept opaque here
};

extern template class Blake2b<8>;
extern template class Blake2b<32>;

/// The chunk hash over bytes that arrive piece by piece.
class ChunkHasher {
public:
    ChunkHasher();
    /// Adds the next bytes.
    void update(std::span<const std::uint8_t> bytes);
    /// The hash of everything added; the object starts over afterwards.
    ChunkHash finish();

private:
    alignas(64) std::array<unsigned char, 576> m_state; // XXH3_state_t, kept opaque here
};

/// The hash of one chunk's uncompressed bytes.
ChunkHash chunkHash(std::span<const std::uint8_t> bytes);
/// BLAKE2b-256 of bytes in one call (a group's record bytes).
Hash256 hash256(std::span<const std::uint8_t> bytes);
/// The chunk hash read as a little-endian number (for the group rule and for lookups).
std::uint64_t hashValue(const ChunkHash& hash);

} // namespace patchmere
