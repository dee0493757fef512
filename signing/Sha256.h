#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace patchmere {

/// A SHA-256 digest.
using Digest = std::array<std::uint8_t, 32>;

/// SHA-256 over bytes that arrive piece by piece (a download as it is received), so a file's
/// digest never needs a second read of it. The system's own implementation (OpenSSL's libcrypto,
/// Windows' CNG) uses the processor's SHA instructions where it has them: at several times the
/// speed of portable code, a file of hundreds of MiB is hashed in a fraction of a second.
class Sha256 {
public:
    /// Throws RuntimeError when the system cannot hash.
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    /// Adds the next bytes.
    void update(std::span<const std::uint8_t> bytes);
    /// The digest of everything added; the object starts over afterwards.
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// The digest of bytes in one call.
Digest sha256(std::span<const std::uint8_t> bytes);
/// The digest of a file's content. Throws RuntimeError naming the file when it cannot be read.
Digest sha256File(const std::filesystem::path& path);

/// The digest written as exactly 64 lower-case hexadecimal digits; nullopt for anything else.
std::optional<Digest> digestFromHex(std::string_view text);

} // namespace patchmere
