/*
 * Implements Sha256 over a CNG hash object: the provider is opened once, on first use, and each
 * State holds one hash handle, which finish replaces with a new one.
 */
#include "signing/Sha256.h"

#include "support/RuntimeError.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <string>

namespace patchmere {

namespace {

void require(NTSTATUS status, const char* step) {
    if (!BCRYPT_SUCCESS(status))
        throw RuntimeError(std::string("SHA-256: Windows refuses to ") + step + " (status " +
                           std::to_string(static_cast<unsigned long>(status)) + ")");
}

// One provider for the process: opening it is the costly part, and it may be shared by threads.
BCRYPT_ALG_HANDLE provider() {
    // A function-local static is initialised once even when several threads arrive together; if
    // opening throws, it stays uninitialised and the next call tries again.
    static const BCRYPT_ALG_HANDLE opened = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        require(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0), "open SHA-256");
        return handle;
    }();
    return opened;
}

} // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
    }
    void start() { require(BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0), "start a digest"); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_state->start();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes at most 4 GiB at once.
    while (!bytes.empty()) {
        // At most 1 GiB goes in per call, which fits a ULONG: 2.5 GiB is taken as 1, 1 and 0.5
        // GiB.
        const auto size = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        require(BCryptHashData(m_state->hash, const_cast<PUCHAR>(bytes.data()), size, 0), "take bytes");
        bytes = bytes.subspan(size);
    }
}

Digest Sha256::finish() {
    Digest digest{};
    require(BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0), "finish a digest");
    BCryptDestroyHash(m_state->hash);
    // Cleared before start, which may throw: the destructor would otherwise destroy the old handle
    // a second time.
    m_state->hash = nullptr;
    m_state->start();
    return digest;
}

} // namespace patchmere
