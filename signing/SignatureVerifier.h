#pragma once

#include "signing/SequenceStore.h"
#include "signing/SignatureDocument.h"
#include "signing/SigningKeys.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace patchmere {

/// The launcher's check of what a site published: a file is accepted only with a signature made
/// by the built-in key, naming that file and the site it is fetched for, matching its bytes, and
/// not older than the last publication of that file accepted for that site, whatever URL it came
/// through.
class SignatureVerifier {
public:
    /// store must not be null.
    SignatureVerifier(PublicKey key, std::shared_ptr<SequenceStore> store);

    /// Accepts file, fetched from source (its URL, only named in errors), with its signature file
    /// signature, expected to name fileName and site (primarySite, or the chosen server's name; an
    /// older signature without a site counts for the site signedSite gives it). Remembers its
    /// sequence number for site and fileName. Returns what the signature states (the containers'
    /// digests for a manifest). Throws SignatureError naming source and the reason; then nothing is
    /// remembered.
    SignatureDocument accept(const std::string& source, const std::string& site, const std::string& fileName,
                             std::span<const std::uint8_t> file, std::span<const std::uint8_t> signature);

    const PublicKey& key() const { return m_key; }

private:
    PublicKey m_key;
    std::shared_ptr<SequenceStore> m_store;
};

/// The key under which the publication number of fileName on site is kept: "<fileName> <site>"
/// (a file name holds no blank).
std::string publicationPlace(const std::string& site, const std::string& fileName);

} // namespace patchmere
