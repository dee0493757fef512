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
/// by the built-in key, naming that file, matching its bytes, and not older than the last
/// publication accepted from the same site.
class SignatureVerifier {
public:
    /// store must not be null.
    SignatureVerifier(PublicKey key, std::shared_ptr<SequenceStore> store);

    /// Accepts file (fetched as site, e.g. its URL) with its signature file signature, expected to
    /// name fileName, and remembers its sequence number for site. Returns what the signature states
    /// (the containers' digests for a manifest). Throws SignatureError naming site and the reason;
    /// then nothing is remembered.
    SignatureDocument accept(const std::string& site, const std::string& fileName,
                             std::span<const std::uint8_t> file, std::span<const std::uint8_t> signature);

    const PublicKey& key() const { return m_key; }

private:
    PublicKey m_key;
    std::shared_ptr<SequenceStore> m_store;
};

} // namespace patchmere
