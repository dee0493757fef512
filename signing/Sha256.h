#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace patchmere {

/// A SHA-256 digest.
using Digest = std::array<std::uint8_t, 32>;

/// SHA-256 over bytes that arrive piece by piece (a download as it is received), so a file's
/// digest never needs a second read of it.
class Sha256 {
public:
    Sha256();
    /// Adds the next bytes.
    void update(std::span<const std::uint8_t> bytes);
    /// The digest of everything added; the object starts over afterwards.
    Digest finish();

private:
    alignas(64) std::array<unsigned char, 128> m_state; // crypto_hash_sha256_state, kept opaque here
};

/// The digest of bytes in one call.
Digest sha256(std::span<const std::uint8_t> bytes);
/// The digest of a file's content. Throws RuntimeError naming the file when it cannot be read.
Digest sha256File(const std::filesystem::path& path);

/// The digest written as exactly 64 lower-case hexadecimal digits; nullopt for anything else.
std::optional<Digest> digestFromHex(std::string_view text);

} // namespace patchmere
