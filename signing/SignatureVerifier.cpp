/*
 * Decides whether a fetched file may be used. accept first opens the signature with the built-in
 * key, then compares file name, site and file digest with what was asked for, and last checks the
 * publication number against the store. The store is written only after these checks have passed,
 * so a refused file cannot raise the number for its place.
 */
#include "signing/SignatureVerifier.h"

#include "signing/SignatureError.h"

#include <sodium.h>

#include <utility>

namespace patchmere {

SignatureVerifier::SignatureVerifier(PublicKey key, std::shared_ptr<SequenceStore> store)
    : m_key(key), m_store(std::move(store)) {
    // Refused here so that accept can use the store without testing it.
    if (!m_store)
        throw SignatureError("SignatureVerifier: no store for the publication numbers");
}

std::string publicationPlace(const std::string& site, const std::string& fileName) {
    return fileName + " " + site;
}

SignatureDocument SignatureVerifier::accept(const std::string& source, const std::string& site,
                                            const std::string& fileName, std::span<const std::uint8_t> file,
                                            std::span<const std::uint8_t> signature) {
    SignatureDocument document;
    // Caught only to put source in front of the message; the reason stays as openSignedDocument
    // gave it.
    try {
        document = openSignedDocument(signature, m_key);
    } catch (const SignatureError& error) {
        throw SignatureError(source + ": " + error.what());
    }
    if (document.fileName != fileName)
        throw SignatureError(source + ": the signature is for " + document.fileName + ", not " + fileName);
    // Checked before anything else is believed: a file signed for another site is not this one's,
    // however well it matches.
    const auto signedFor = signedSite(document);
    if (!signedFor)
        throw SignatureError(source +
                             ": the signature names no site (made before signatures named one), so it "
                             "could be any server's " +
                             fileName + "; sign it again for \"" + site + "\"");
    if (*signedFor != site)
        throw SignatureError(source + ": the signature is for the site \"" + *signedFor + "\", not \"" +
                             site + "\"");
    const Digest digest = sha256(file);
    if (sodium_memcmp(digest.data(), document.fileDigest.data(), digest.size()) != 0)
        throw SignatureError(source + ": the file does not match its signature (altered or incomplete)");
    const std::string place = publicationPlace(site, fileName);
    const std::uint64_t last = m_store->lastAccepted(place);
    // A place without a number yields 0, so any first publication passes. With 100 remembered, 99
    // is refused, 100 is accepted again without a write, and 101 is stored.
    if (document.sequence < last)
        throw SignatureError(source + ": publication " + std::to_string(document.sequence) +
                             " is older than publication " + std::to_string(last) + " of " + fileName +
                             " already accepted for the site \"" + site + "\" (an old copy replayed?)");
    // If remember throws, so does accept: a newer publication is not accepted unless its number
    // was stored.
    if (document.sequence > last)
        m_store->remember(place, document.sequence);
    return document;
}

} // namespace patchmere
