#include "signing/SignatureDocument.h"

#include "signing/Hex.h"
#include "signing/SignatureError.h"
#include "signing/Sodium.h"

#include <sodium.h>

#include <array>
#include <charconv>
#include <string_view>

namespace patchmere {

namespace {

constexpr std::string_view header = "Patchmere signature 1\n";
constexpr std::size_t maxNameLength = 64;

bool plainFileName(std::string_view name) {
    if (name.empty() || name.size() > maxNameLength || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// Walks the text line by line; every line must end with "\n".
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_rest(text) {}

    bool atEnd() const { return m_rest.empty(); }
    /// The next line without its "\n", or nullopt when the text ends without one.
    std::optional<std::string_view> next() {
        const auto end = m_rest.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = m_rest.substr(0, end);
        m_rest.remove_prefix(end + 1);
        return line;
    }
    /// Bytes consumed so far.
    std::size_t offset(std::string_view whole) const { return whole.size() - m_rest.size(); }

private:
    std::string_view m_rest;
};

[[noreturn]] void malformed(const std::string& problem) {
    throw SignatureError("the signature file is malformed: " + problem);
}

// "<keyword> <value>" with exactly one blank.
std::string_view valueOf(std::optional<std::string_view> line, std::string_view keyword) {
    if (!line)
        malformed("it ends before its \"" + std::string(keyword) + "\" line");
    if (line->size() <= keyword.size() || line->substr(0, keyword.size()) != keyword ||
        (*line)[keyword.size()] != ' ')
        malformed("expected a \"" + std::string(keyword) + "\" line");
    return line->substr(keyword.size() + 1);
}

std::uint64_t parseSequence(std::string_view text) {
    // One spelling per number: no sign, no leading zero, no blanks.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0'))
        malformed("the sequence number is not a plain decimal number");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        malformed("the sequence number is not a plain decimal number");
    return value;
}

Digest parseDigest(std::string_view text, const char* what) {
    Digest digest{};
    if (!fromHex(text, digest))
        malformed(std::string(what) + " is not 64 lower-case hexadecimal digits");
    return digest;
}

} // namespace

std::string signDocument(const SignatureDocument& document, const SecretKey& key) {
    ensureSodium();
    if (!plainFileName(document.fileName))
        throw SignatureError("cannot sign \"" + document.fileName + "\": not a plain file name");
    if (document.containers.size() > maxSignedContainers)
        throw SignatureError("cannot sign " + document.fileName + ": more containers than a manifest holds");
    std::string text(header);
    text += "file " + document.fileName + "\n";
    text += "sequence " + std::to_string(document.sequence) + "\n";
    text += "sha256 " + toHex(document.fileDigest) + "\n";
    for (const Digest& container : document.containers)
        text += "container " + toHex(container) + "\n";
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), key.bytes().data());
    text += "signature " + toHex(signature) + "\n";
    return text;
}

SignatureDocument openSignedDocument(std::span<const std::uint8_t> bytes, const PublicKey& key) {
    ensureSodium();
    if (bytes.empty())
        throw SignatureError("the signature file is empty");
    if (bytes.size() > maxSignatureBytes)
        throw SignatureError("the signature file is larger than " + std::to_string(maxSignatureBytes) +
                             " bytes");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    LineReader lines(text);
    const auto first = lines.next();
    if (!first || *first != header.substr(0, header.size() - 1))
        malformed("it does not begin with \"Patchmere signature 1\"");

    SignatureDocument document;
    document.fileName = std::string(valueOf(lines.next(), "file"));
    if (!plainFileName(document.fileName))
        malformed("the file name is not a plain file name");
    document.sequence = parseSequence(valueOf(lines.next(), "sequence"));
    document.fileDigest = parseDigest(valueOf(lines.next(), "sha256"), "the file's digest");

    std::size_t signedLength = 0;
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    for (;;) {
        const std::size_t lineStart = lines.offset(text);
        const auto line = lines.next();
        if (!line)
            malformed("it ends before its \"signature\" line");
        if (line->rfind("container ", 0) == 0) {
            if (document.containers.size() == maxSignedContainers)
                malformed("it lists more containers than a manifest holds");
            document.containers.push_back(parseDigest(line->substr(10), "a container's digest"));
            continue;
        }
        const std::string_view value = valueOf(line, "signature");
        if (!fromHex(value, signature))
            malformed("the signature is not 128 lower-case hexadecimal digits");
        signedLength = lineStart;
        break;
    }
    if (!lines.atEnd())
        malformed("there is more after the \"signature\" line");

    if (crypto_sign_verify_detached(signature.data(), bytes.data(), signedLength, key.data()) != 0)
        throw SignatureError("the signature of " + document.fileName +
                             " was not made with this launcher's key, or the signed text was altered");
    return document;
}

} // namespace patchmere
