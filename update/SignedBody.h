#pragma once

#include "signing/SignatureDocument.h"
#include "signing/SignatureVerifier.h"
#include "update/HttpTransfer.h"

#include <cstdint>
#include <span>
#include <string>

namespace patchmere {

/// Fetches <url>.sig (at most maxSignatureBytes) and has verifier accept body, fetched from url,
/// as the file fileName of site. Returns what the signature states. Throws RuntimeError when the
/// signature cannot be fetched (missing, too large) and SignatureError when it does not hold, each
/// naming url.
SignatureDocument acceptSignedBody(HttpTransfer& transfer, SignatureVerifier& verifier,
                                   const std::string& url, const std::string& site,
                                   const std::string& fileName, std::span<const std::uint8_t> body);

} // namespace patchmere
