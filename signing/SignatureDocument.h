#pragma once

#include "signing/Sha256.h"
#include "signing/SigningKeys.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace patchmere {

/// What a signature file states about one published file. As text:
///
///     Patchmere signature 1
///     file MASTER1.DAT
///     sequence 1765800000
///     sha256 <64 hex digits: the file>
///     container <64 hex digits>      one per manifest entry, in the manifest's order
///     signature <128 hex digits: Ed25519 over every byte before this line>
///
/// Lines end with a single "\n"; nothing else is allowed anywhere.
struct SignatureDocument {
    std::string fileName;           ///< the signed file's name on the site (MASTER1.DAT, connect.ini...)
    std::uint64_t sequence = 0;     ///< publication number; a site's later publications carry larger ones
    Digest fileDigest{};            ///< SHA-256 of the signed file
    std::vector<Digest> containers; ///< SHA-256 of each listed .zlib container (manifests only)
};

/// Largest signature file read: a manifest's 32,767 entries fit with room to spare.
inline constexpr std::size_t maxSignatureBytes = 3u << 20;
/// Most container lines a signature may carry (a manifest's largest Count).
inline constexpr std::size_t maxSignedContainers = 32767;

/// The signed text of document. Throws SignatureError when the name is not a plain file name
/// (letters, digits, ".", "_", "-"; at most 64) or there are more containers than a manifest holds.
std::string signDocument(const SignatureDocument& document, const SecretKey& key);

/// Reads a signature file and checks its signature against key. Throws SignatureError saying what
/// is wrong: empty, over maxSignatureBytes, not in the format above (any stray byte), or not signed
/// by key. Memory use is bounded by the size limit, checked first.
SignatureDocument openSignedDocument(std::span<const std::uint8_t> text, const PublicKey& key);

} // namespace patchmere
