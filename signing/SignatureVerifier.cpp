#include "signing/SignatureVerifier.h"

#include "signing/SignatureError.h"

#include <sodium.h>

#include <utility>

namespace patchmere {

SignatureVerifier::SignatureVerifier(PublicKey key, std::shared_ptr<SequenceStore> store)
    : m_key(key), m_store(std::move(store)) {
    if (!m_store)
        throw SignatureError("SignatureVerifier: no store for the publication numbers");
}

SignatureDocument SignatureVerifier::accept(const std::string& site, const std::string& fileName,
                                            std::span<const std::uint8_t> file,
                                            std::span<const std::uint8_t> signature) {
    SignatureDocument document;
    try {
        document = openSignedDocument(signature, m_key);
    } catch (const SignatureError& error) {
        throw SignatureError(site + ": " + error.what());
    }
    if (document.fileName != fileName)
        throw SignatureError(site + ": the signature is for " + document.fileName + ", not " + fileName);
    const Digest digest = sha256(file);
    if (sodium_memcmp(digest.data(), document.fileDigest.data(), digest.size()) != 0)
        throw SignatureError(site + ": the file does not match its signature (altered or incomplete)");
    const std::uint64_t last = m_store->lastAccepted(site);
    if (document.sequence < last)
        throw SignatureError(site + ": publication " + std::to_string(document.sequence) +
                             " is older than publication " + std::to_string(last) +
                             " already accepted from this site (an old copy replayed?)");
    if (document.sequence > last)
        m_store->remember(site, document.sequence);
    return document;
}

} // namespace patchmere
