/*
 * Writes and reads the line-based text that states a published file's digest, its sequence number
 * and, where given, its site and containers. signDocument checks the fields, builds the text and
 * appends an Ed25519 signature over it. openSignedDocument goes the other way: it walks the lines
 * in their one permitted order, notes where the signature line starts and verifies the bytes
 * before that point. Parsed fields are unproven until that last step, and a document is returned
 * only after it succeeds. The two functions must stay in step, since a change of wording or line
 * order in one makes the other fail.
 */
#include "signing/SignatureDocument.h"

#include "signing/Hex.h"
#include "signing/SignatureError.h"
#include "signing/Sodium.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace patchmere {

namespace {

// Versions 1 and 2 name no site; 1 has no index lines, 2 at least one.
constexpr std::string_view headerWithoutIndexes = "Patchmere signature 1";
constexpr std::string_view headerWithIndexes = "Patchmere signature 2";
constexpr std::string_view headerWithSite = "Patchmere signature 3";
constexpr std::size_t maxNameLength = 64;

// Letters, digits, ".", "_" and "-" only, so a name can hold no path separator, blank or line
// break: it cannot lead into another directory or add a line to the signed text.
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
        // A last line without its "\n" counts as missing, so a file cut short in its final line is
        // refused.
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
    // The length test comes first so that the character after the keyword exists. A second blank
    // is not skipped but becomes part of the value: "file  a.dat" yields " a.dat", which
    // plainFileName then refuses.
    if (line->size() <= keyword.size() || line->substr(0, keyword.size()) != keyword ||
        (*line)[keyword.size()] != ' ')
        malformed("expected a \"" + std::string(keyword) + "\" line");
    return line->substr(keyword.size() + 1);
}

std::uint64_t parseNumber(std::string_view text, const char* what) {
    // One spelling per number: no sign, no leading zero, no blanks.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0'))
        malformed(std::string(what) + " is not a plain decimal number");
    std::uint64_t value = 0;
    // The largest 64-bit number, 18446744073709551615, has 20 digits and passes;
    // 18446744073709551616 also gets past the length test and is caught here as out of range. A
    // sign gives an error, and a stray character as in "12x" leaves end short of the text.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        malformed(std::string(what) + " is not a plain decimal number");
    return value;
}

Digest parseDigest(std::string_view text, const char* what) {
    Digest digest{};
    if (!fromHex(text, digest))
        malformed(std::string(what) + " is not 64 lower-case hexadecimal digits");
    return digest;
}

// "<entry number> <digest>" after "index ": entries counted from 1, each after the last one read.
void parseIndexLine(std::string_view value, SignatureDocument& document, std::uint64_t& lastIndexed) {
    const auto blank = value.find(' ');
    if (blank == std::string_view::npos)
        malformed("an \"index\" line is not \"index <entry number> <digest>\"");
    const std::uint64_t entry = parseNumber(value.substr(0, blank), "an index line's entry number");
    // Rules out 0 before entry - 1 is used as a position below: with 3 containers, entries 1 to 3
    // are valid and land in slots 0 to 2.
    if (entry == 0 || entry > document.containers.size())
        malformed("an \"index\" line names entry " + std::to_string(entry) + ", not one of the " +
                  std::to_string(document.containers.size()) + " containers");
    // lastIndexed starts at 0, so the first valid entry passes; after entry 5 both 5 and 4 are
    // refused, which rules out duplicates too.
    if (entry <= lastIndexed)
        malformed("an \"index\" line for entry " + std::to_string(entry) + " after one for entry " +
                  std::to_string(lastIndexed) + ": not in increasing entry order");
    // Sized on the first index line. The container count is final by then, because
    // openSignedDocument refuses a container line once lastIndexed is set, so later calls change
    // nothing.
    document.indexTops.resize(document.containers.size());
    document.indexTops[entry - 1] = parseDigest(value.substr(blank + 1), "an index top's digest");
    lastIndexed = entry;
}

} // namespace

std::string signDocument(const SignatureDocument& document, const SecretKey& key) {
    ensureSodium();
    if (!plainFileName(document.fileName))
        throw SignatureError("cannot sign \"" + document.fileName + "\": not a plain file name");
    if (document.site)
        if (const auto problem = siteNameProblem(*document.site))
            throw SignatureError("cannot sign " + document.fileName + " for the site \"" + *document.site +
                                 "\": " + *problem);
    if (document.containers.size() > maxSignedContainers)
        throw SignatureError("cannot sign " + document.fileName + ": more containers than a manifest holds");
    if (!document.indexTops.empty() && document.indexTops.size() != document.containers.size())
        throw SignatureError("cannot sign " + document.fileName + ": " +
                             std::to_string(document.indexTops.size()) + " index entries for " +
                             std::to_string(document.containers.size()) + " containers");
    // A list with only empty slots counts as no index: under the version 2 header it would have no
    // index line and be refused on reading.
    const bool withIndexes = std::any_of(document.indexTops.begin(), document.indexTops.end(),
                                         [](const auto& top) { return top.has_value(); });
    std::string text(document.site ? headerWithSite : withIndexes ? headerWithIndexes : headerWithoutIndexes);
    text += "\nfile " + document.fileName + "\n";
    if (document.site)
        text += "site " + *document.site + "\n";
    text += "sequence " + std::to_string(document.sequence) + "\n";
    text += "sha256 " + toHex(document.fileDigest) + "\n";
    for (const Digest& container : document.containers)
        text += "container " + toHex(container) + "\n";
    // Containers without an index leave a gap in the numbers: tops for the first and third of
    // three give "index 1" and "index 3".
    for (std::size_t i = 0; i < document.indexTops.size(); ++i)
        if (document.indexTops[i])
            text += "index " + std::to_string(i + 1) + " " + toHex(*document.indexTops[i]) + "\n";
    // Signs the text as it stands now, including the last "\n" before the signature line;
    // openSignedDocument verifies this same range.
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
    // A view into the caller's bytes, not a copy. The strings kept in the document are copied out
    // of it, so the result does not depend on those bytes afterwards.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    LineReader lines(text);
    const auto first = lines.next();
    if (!first || (*first != headerWithoutIndexes && *first != headerWithIndexes && *first != headerWithSite))
        malformed("it does not begin with \"Patchmere signature 1\", \"Patchmere signature 2\" or "
                  "\"Patchmere signature 3\"");
    const bool withSite = *first == headerWithSite;
    // Version 3 may have index lines or none; of the older ones only version 2 has them.
    const bool indexesAllowed = withSite || *first == headerWithIndexes;
    const bool indexRequired = *first == headerWithIndexes;

    SignatureDocument document;
    document.fileName = std::string(valueOf(lines.next(), "file"));
    if (!plainFileName(document.fileName))
        malformed("the file name is not a plain file name");
    if (withSite) {
        document.site = std::string(valueOf(lines.next(), "site"));
        if (const auto problem = siteNameProblem(*document.site))
            malformed("the site name cannot be one: " + *problem);
    }
    document.sequence = parseNumber(valueOf(lines.next(), "sequence"), "the sequence number");
    document.fileDigest = parseDigest(valueOf(lines.next(), "sha256"), "the file's digest");

    std::size_t signedLength = 0;
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::uint64_t lastIndexed = 0; // entry number of the last index line
    for (;;) {
        // Taken before the line is read, because the signed bytes end where the signature line
        // begins.
        const std::size_t lineStart = lines.offset(text);
        const auto line = lines.next();
        if (!line)
            malformed("it ends before its \"signature\" line");
        if (line->rfind("container ", 0) == 0) {
            if (lastIndexed != 0)
                malformed("a \"container\" line follows an \"index\" line");
            if (document.containers.size() == maxSignedContainers)
                malformed("it lists more containers than a manifest holds");
            document.containers.push_back(parseDigest(line->substr(10), "a container's digest"));
            continue;
        }
        if (line->rfind("index ", 0) == 0) {
            if (!indexesAllowed)
                malformed("an \"index\" line in a version 1 signature");
            parseIndexLine(line->substr(6), document, lastIndexed);
            continue;
        }
        // Any other line must be the signature line, so an unknown keyword fails here rather than
        // being skipped.
        const std::string_view value = valueOf(line, "signature");
        if (!fromHex(value, signature))
            malformed("the signature is not 128 lower-case hexadecimal digits");
        signedLength = lineStart;
        break;
    }
    // Text after the signature line would not be covered by the signature, so none may follow.
    if (!lines.atEnd())
        malformed("there is more after the \"signature\" line");
    if (indexRequired && lastIndexed == 0)
        malformed("a version 2 signature without an \"index\" line");
    // Gives a document without index lines one empty slot per container, so indexTops and
    // containers can be walked by the same position.
    document.indexTops.resize(document.containers.size());

    // Verifies the received bytes themselves, up to the signature line, rather than a text rebuilt
    // from the parsed fields.
    if (crypto_sign_verify_detached(signature.data(), bytes.data(), signedLength, key.data()) != 0)
        throw SignatureError("the signature of " + document.fileName +
                             " was not made with this launcher's key, or the signed text was altered");
    return document;
}

std::optional<std::string> signedSite(const SignatureDocument& document) {
    if (document.site)
        return document.site;
    if (document.fileName == "connect.ini" || document.fileName == "MASTER1.DAT")
        return std::string(primarySite);
    return std::nullopt;
}

} // namespace patchmere
