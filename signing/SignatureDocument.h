#pragma once

#include "signing/Sha256.h"
#include "signing/SigningKeys.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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
/// Version 2 ("Patchmere signature 2") also vouches for the chunk indexes beside the containers:
/// after the container lines, one line per entry that has an index, in increasing entry order,
///
///     index <entry number, 1-based, decimal> <64 hex digits: SHA-256 of the index's top>
///
/// and at least one such line. The top (header and group table) holds every group's records hash
/// and the file's hash, so its digest vouches for the whole index. A document is written as
/// version 2 only when it has an index line, so sites without indexes keep version 1.
/// Lines end with a single "\n"; nothing else is allowed anywhere.
struct SignatureDocument {
    std::string fileName;           ///< the signed file's name on the site (MASTER1.DAT, connect.ini...)
    std::uint64_t sequence = 0;     ///< publication number; a site's later publications carry larger ones
    Digest fileDigest{};            ///< SHA-256 of the signed file
    std::vector<Digest> containers; ///< SHA-256 of each listed .zlib container (manifests only)
    /// SHA-256 of the top of each container's chunk index, nullopt for a container without one.
    /// Read back as long as containers; when signing, empty stands for no index at all.
    std::vector<std::optional<Digest>> indexTops;
};

/// Largest signature file read: a manifest's 32,767 entries, each with an index, fit with room to
/// spare.
inline constexpr std::size_t maxSignatureBytes = 6u << 20;
/// Most container lines a signature may carry (a manifest's largest Count).
inline constexpr std::size_t maxSignedContainers = 32767;

/// The signed text of document: version 2 when an index top is given, else version 1. Throws
/// SignatureError when the name is not a plain file name (letters, digits, ".", "_", "-"; at most
/// 64), there are more containers than a manifest holds, or indexTops is neither empty nor as long
/// as containers.
std::string signDocument(const SignatureDocument& document, const SecretKey& key);

/// Reads a signature file of either version and checks its signature against key. Throws
/// SignatureError saying what is wrong: empty, over maxSignatureBytes, not in the format above (any
/// stray byte; index lines out of order, repeated, naming no container, or in version 1; version 2
/// without one), or not signed by key. Memory use is bounded by the size limit, checked first.
SignatureDocument openSignedDocument(std::span<const std::uint8_t> text, const PublicKey& key);

} // namespace patchmere
