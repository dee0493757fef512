/*
 * Fetches the signature that belongs to an already downloaded body and has the verifier judge both
 * together; transfer.URL is overwritten with the .sig address.
 */
#include "update/SignedBody.h"

namespace patchmere {

SignatureDocument acceptSignedBody(HttpTransfer& transfer, SignatureVerifier& verifier,
                                   const std::string& url, const std::string& site,
                                   const std::string& fileName, std::span<const std::uint8_t> body) {
    transfer.URL = url + ".sig";
    const auto signature = transfer.OpenURL(maxSignatureBytes);
    return verifier.accept(url, site, fileName, body, signature);
}

} // namespace patchmere
