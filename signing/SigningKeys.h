#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace patchmere {

/// An Ed25519 public key: what a launcher is built with to check a site's signatures.
using PublicKey = std::array<std::uint8_t, 32>;

/// An Ed25519 secret key (libsodium's 64-byte form: seed, then public key). Its bytes are wiped
/// when it dies.
class SecretKey {
public:
    SecretKey();
    ~SecretKey();
    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);

    std::array<std::uint8_t, 64>& bytes() { return m_bytes; }
    const std::array<std::uint8_t, 64>& bytes() const { return m_bytes; }
    /// The public half.
    PublicKey publicKey() const;

private:
    std::array<std::uint8_t, 64> m_bytes;
};

/// A fresh key pair from the system's random source.
SecretKey generateSecretKey();

/// Writes key to a new file that only its owner may read or write (0600 on POSIX). Refuses to
/// replace an existing file, so a key in use is never lost. Throws RuntimeError naming the file.
void writeSecretKeyFile(const std::filesystem::path& path, const SecretKey& key);
/// Reads a key written by writeSecretKeyFile. Throws RuntimeError naming the file when it is
/// missing, readable by others than its owner (POSIX), malformed, or its halves do not match.
SecretKey readSecretKeyFile(const std::filesystem::path& path);

/// The public key as the one line of 64 lower-case hexadecimal digits that the build takes.
std::string publicKeyText(const PublicKey& key);
/// Reads that line (surrounding blanks ignored); nullopt when it is not one.
std::optional<PublicKey> parsePublicKey(std::string_view text);

} // namespace patchmere
