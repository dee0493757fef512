/*
 * Implements Sha256 over one libcrypto digest context, which the constructor starts and every
 * successful finish starts again, so one object can hash several inputs in turn.
 */
#include "signing/Sha256.h"

#include "support/RuntimeError.h"

#include <openssl/evp.h>

namespace patchmere {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    // EVP_MD_CTX_free accepts null, so this also holds when the constructor throws because no
    // context was made.
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

void require(int ok, const char* step) {
    if (ok != 1)
        throw RuntimeError(std::string("SHA-256: libcrypto refuses to ") + step);
}

} // namespace

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_state->context = EVP_MD_CTX_new();
    if (m_state->context == nullptr)
        throw RuntimeError("SHA-256: libcrypto cannot start a digest");
    require(EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr), "start a digest");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    require(EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size()), "take bytes");
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(m_state->context, digest.data(), &length), "finish a digest");
    // No more bytes may be added after the final step until the context is initialised again.
    require(EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr), "start a digest");
    return digest;
}

} // namespace patchmere
