/*
 * Makes Ed25519 keys, keeps the secret one in a small text file and converts public ones to and
 * from hexadecimal. writeSecretKeyFile stores a header line followed by the 64 key bytes as 128
 * digits; readSecretKeyFile wants that form and also checks that the two halves of the key belong
 * together. SecretKey wipes its bytes in its destructor, and the file functions wipe the text they
 * hold, with sodium_memzero, because an ordinary clearing of memory about to be released may be
 * optimised away.
 */
#include "signing/SigningKeys.h"

#include "signing/Hex.h"
#include "signing/Sodium.h"
#include "support/RuntimeError.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace patchmere {

static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64);

namespace {

constexpr std::string_view secretKeyHeader = "Patchmere Ed25519 secret key 1\n";
// The header, 128 digits and a newline; anything longer is not a key file.
constexpr std::size_t maxSecretKeyFileBytes = 512;

[[noreturn]] void failOn(const std::filesystem::path& path, const std::string& problem) {
    throw RuntimeError("Secret key file " + path.string() + ": " + problem);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

SecretKey::SecretKey() : m_bytes{} {}

SecretKey::~SecretKey() {
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

SecretKey::SecretKey(const SecretKey& other) : m_bytes(other.m_bytes) {}

SecretKey& SecretKey::operator=(const SecretKey& other) {
    m_bytes = other.m_bytes;
    return *this;
}

PublicKey SecretKey::publicKey() const {
    PublicKey key{};
    // libsodium's secret key is the 32-byte seed followed by the public key, so this only copies
    // the second half.
    crypto_sign_ed25519_sk_to_pk(key.data(), m_bytes.data());
    return key;
}

SecretKey generateSecretKey() {
    ensureSodium();
    SecretKey key;
    PublicKey ignored{};
    crypto_sign_keypair(ignored.data(), key.bytes().data());
    return key;
}

void writeSecretKeyFile(const std::filesystem::path& path, const SecretKey& key) {
    std::string text(secretKeyHeader);
    text += toHex(key.bytes());
    text += '\n';
    // Created owner-only and exclusively: no moment exists where the key is readable by others,
    // and an existing key is never overwritten.
#ifdef _WIN32
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        const int error = errno;
        sodium_memzero(text.data(), text.size());
        failOn(path, error == EEXIST ? "already exists; a key is never overwritten"
                                     : "cannot be created: " + std::string(std::strerror(error)));
    }
    std::size_t written = 0;
    int error = 0;
    while (written < text.size()) {
#ifdef _WIN32
        const int got = ::_write(fd, text.data() + written, static_cast<unsigned>(text.size() - written));
#else
        const auto got = ::write(fd, text.data() + written, text.size() - written);
#endif
        if (got <= 0) {
            error = errno;
            break;
        }
        // A write may take only part of the data, so the loop goes on from the first byte not yet
        // written.
        written += static_cast<std::size_t>(got);
    }
#ifdef _WIN32
    if (error == 0 && ::_commit(fd) != 0)
        error = errno;
    ::_close(fd);
#else
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
#endif
    sodium_memzero(text.data(), text.size());
    if (error != 0) {
        // A partial file left behind would make the next attempt fail as already existing. A
        // failed removal is ignored so that the write error is the one reported.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        failOn(path, "cannot be written: " + std::string(std::strerror(error)));
    }
}

SecretKey readSecretKeyFile(const std::filesystem::path& path) {
    ensureSodium();
#ifndef _WIN32
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        failOn(path, "cannot be opened: " + std::string(std::strerror(errno)));
    // The mask covers the permission bits of group and others: 0600 gives 0 and passes, 0640 gives
    // 040 and is refused.
    if ((info.st_mode & 077) != 0)
        failOn(path, "may be read by others than its owner; chmod 600 it (and consider the key exposed)");
#endif
    std::ifstream file(path, std::ios::binary);
    if (!file)
        failOn(path, "cannot be opened");
    // One byte more than the limit is asked for, so an oversized file shows as 513 bytes instead
    // of looking complete at 512. A file from writeSecretKeyFile has 160.
    std::string text(maxSecretKeyFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));

    SecretKey key;
    const bool sized = text.size() <= maxSecretKeyFileBytes;
    const bool headed = sized && text.rfind(secretKeyHeader, 0) == 0;
    // Each step runs only if the one before held; substr would throw on a text shorter than the
    // header.
    const bool decoded =
        headed && fromHex(trimmed(std::string_view(text).substr(secretKeyHeader.size())), key.bytes());
    sodium_memzero(text.data(), text.size());
    if (!decoded)
        failOn(path, "is not a Patchmere Ed25519 secret key file");
    // The stored public half must be the one the seed gives, or signatures would not verify.
    std::array<std::uint8_t, 32> derived{};
    std::array<std::uint8_t, 64> rebuilt{};
    // Takes the first 32 bytes of the key as the seed and rebuilds all 64 from it, so a changed
    // digit in either half shows as a difference.
    crypto_sign_seed_keypair(derived.data(), rebuilt.data(), key.bytes().data());
    const bool consistent = sodium_memcmp(rebuilt.data(), key.bytes().data(), rebuilt.size()) == 0;
    sodium_memzero(rebuilt.data(), rebuilt.size());
    if (!consistent)
        failOn(path, "is damaged: its public half does not belong to its secret half");
    return key;
}

std::string publicKeyText(const PublicKey& key) {
    return toHex(key);
}

std::optional<PublicKey> parsePublicKey(std::string_view text) {
    PublicKey key{};
    // Trimming lets a key with blanks or a line break around it pass; blanks inside it are still
    // refused.
    if (!fromHex(trimmed(text), key))
        return std::nullopt;
    return key;
}

} // namespace patchmere
