#pragma once

#include "signing/Sha256.h"
#include "signing/SigningKeys.h"
#include "signing/SiteName.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace patchmere {

/// What a signature file states about one published file. As text:
///
///     Patchmere signature 3
///     file MASTER2.DAT
///     site Harbor                    the site it is published for (see SiteName.h)
///     sequence 1765800000
///     sha256 <64 hex digits: the file>
///     container <64 hex digits>      one per manifest entry, in the manifest's order
///     index <entry number, 1-based, decimal> <64 hex digits: SHA-256 of the index's top>
///     signature <128 hex digits: Ed25519 over every byte before this line>
///
/// The index lines, none or more, follow the container lines in increasing entry order, one per
/// entry that has an index. The top (header and group table) holds every group's records hash and
/// the file's hash, so its digest vouches for the whole index.
///
/// Earlier tools wrote the same without the "site" line: "Patchmere signature 1" without index
/// lines, "Patchmere signature 2" with at least one. They are still read (signedSite says what they
/// can stand for), and still written for a document without a site, byte for byte as before.
/// Lines end with a single "\n"; nothing else is allowed anywhere.
struct SignatureDocument {
    std::string fileName;           ///< the signed file's name on the site (MASTER1.DAT, connect.ini...)
    /// The site it is published for: primarySite, or a server's name. nullopt in a document of
    /// version 1 or 2, which names none.
    std::optional<std::string> site;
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

/// The signed text of document: version 3 with its site; without one, the older version 2 when an
/// index top is given, else version 1. Throws SignatureError when the name is not a plain file name
/// (letters, digits, ".", "_", "-"; at most 64), the site has a siteNameProblem, there are more
/// containers than a manifest holds, or indexTops is neither empty nor as long as containers.
std::string signDocument(const SignatureDocument& document, const SecretKey& key);

/// Reads a signature file of any version and checks its signature against key. Throws
/// SignatureError saying what is wrong: empty, over maxSignatureBytes, not in the format above (any
/// stray byte; a site with a siteNameProblem; index lines out of order, repeated, naming no
/// container, or in version 1; version 2 without one), or not signed by key. Memory use is bounded
/// by the size limit, checked first.
SignatureDocument openSignedDocument(std::span<const std::uint8_t> text, const PublicKey& key);

/// The site document is good for: the one it names; for a document of version 1 or 2, primarySite
/// when it signs connect.ini or MASTER1.DAT, which only the primary site publishes; nullopt for
/// any other (a MASTER2.DAT of before sites could be any server's).
std::optional<std::string> signedSite(const SignatureDocument& document);

} // namespace patchmere
