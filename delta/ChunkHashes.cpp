#include "delta/ChunkHashes.h"

#include "support/RuntimeError.h"

#include <sodium.h>
// Header-only: one copy of XXH3, inlined here, on every platform alike.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <string>

namespace patchmere {

namespace {

crypto_generichash_state* stateOf(std::array<unsigned char, 384>& storage) {
    static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64);
    return reinterpret_cast<crypto_generichash_state*>(storage.data());
}

// libsodium documents 16 bytes as the least output, yet its BLAKE2b takes any length from 1 and
// gives the standard BLAKE2b of that length (the tests hold it to Python's hashlib); a libsodium
// that refused 8 would be caught here rather than give wrong hashes.
void require(int code, const char* step) {
    if (code != 0)
        throw RuntimeError(std::string("BLAKE2b: libsodium refuses ") + step);
}

void startSodium() {
    // Picks the fastest BLAKE2b for this processor; thread-safe, once per process.
    static const bool started = sodium_init() >= 0;
    if (!started)
        throw RuntimeError("libsodium cannot be initialised");
}

} // namespace

template <std::size_t Size> Blake2b<Size>::Blake2b() {
    static_assert(Size >= 1 && Size <= crypto_generichash_BYTES_MAX);
    startSodium();
    require(crypto_generichash_init(stateOf(m_state), nullptr, 0, Size), "the output length");
}

template <std::size_t Size> void Blake2b<Size>::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(stateOf(m_state), bytes.data(), bytes.size());
}

template <std::size_t Size> std::array<std::uint8_t, Size> Blake2b<Size>::finish() {
    std::array<std::uint8_t, Size> hash{};
    require(crypto_generichash_final(stateOf(m_state), hash.data(), hash.size()), "to finish");
    require(crypto_generichash_init(stateOf(m_state), nullptr, 0, Size), "the output length");
    return hash;
}

template class Blake2b<8>;
template class Blake2b<32>;

namespace {

template <std::size_t Size>
std::array<std::uint8_t, Size> hashInOneCall(std::span<const std::uint8_t> bytes) {
    startSodium();
    std::array<std::uint8_t, Size> hash{};
    require(crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0),
            "the output length");
    return hash;
}

ChunkHash littleEndianHash(XXH64_hash_t value) {
    ChunkHash hash{};
    for (std::uint8_t& byte : hash) {
        byte = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
    return hash;
}

XXH3_state_t* xxh3StateOf(std::array<unsigned char, 576>& storage) {
    static_assert(sizeof(XXH3_state_t) <= 576 && alignof(XXH3_state_t) <= 64);
    return reinterpret_cast<XXH3_state_t*>(storage.data());
}

} // namespace

ChunkHasher::ChunkHasher() {
    XXH3_64bits_reset(xxh3StateOf(m_state));
}

void ChunkHasher::update(std::span<const std::uint8_t> bytes) {
    XXH3_64bits_update(xxh3StateOf(m_state), bytes.data(), bytes.size());
}

ChunkHash ChunkHasher::finish() {
    const ChunkHash hash = littleEndianHash(XXH3_64bits_digest(xxh3StateOf(m_state)));
    XXH3_64bits_reset(xxh3StateOf(m_state));
    return hash;
}

ChunkHash chunkHash(std::span<const std::uint8_t> bytes) {
    return littleEndianHash(XXH3_64bits(bytes.data(), bytes.size()));
}

Hash256 hash256(std::span<const std::uint8_t> bytes) {
    return hashInOneCall<32>(bytes);
}

std::uint64_t hashValue(const ChunkHash& hash) {
    std::uint64_t value = 0;
    for (std::size_t i = hash.size(); i-- > 0;)
        value = value << 8 | hash[i];
    return value;
}

} // namespace patchmere
