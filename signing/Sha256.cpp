#include "signing/Sha256.h"

#include "signing/Hex.h"
#include "signing/Sodium.h"
#include "support/RuntimeError.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace patchmere {

static_assert(sizeof(crypto_hash_sha256_state) <= 128, "the SHA-256 state no longer fits its buffer");

namespace {

crypto_hash_sha256_state* stateOf(std::array<unsigned char, 128>& buffer) {
    return reinterpret_cast<crypto_hash_sha256_state*>(buffer.data());
}

} // namespace

Sha256::Sha256() : m_state{} {
    ensureSodium();
    crypto_hash_sha256_init(stateOf(m_state));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    crypto_hash_sha256_update(stateOf(m_state), bytes.data(), bytes.size());
}

Digest Sha256::finish() {
    Digest digest{};
    crypto_hash_sha256_final(stateOf(m_state), digest.data());
    crypto_hash_sha256_init(stateOf(m_state));
    return digest;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

Digest sha256File(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw RuntimeError("SHA-256 of " + path.string() + ": cannot open the file");
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(file.gcount());
        hash.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), got});
    }
    if (!file.eof())
        throw RuntimeError("SHA-256 of " + path.string() + ": cannot read the file");
    return hash.finish();
}

std::optional<Digest> digestFromHex(std::string_view text) {
    Digest digest{};
    if (!fromHex(text, digest))
        return std::nullopt;
    return digest;
}

} // namespace patchmere
