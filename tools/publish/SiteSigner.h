#pragma once

#include "signing/SigningKeys.h"
#include "tools/publish/SiteVerifier.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace patchmere {

/// What signing a published file did.
struct SignResult {
    std::filesystem::path signature; ///< <file>.sig
    std::uint64_t sequence = 0;      ///< the publication number it carries
    std::string site;                ///< the site it is signed for
    std::size_t containers = 0;      ///< containers whose digests it lists (manifests only)
    std::size_t indexes = 0;         ///< chunk indexes whose tops' digests it lists
};

/// The signature file that goes with a published file: <file>.sig beside it.
std::filesystem::path signaturePath(const std::filesystem::path& file);

/// The site file is signed for unless the operator names one: for MASTER2.DAT the server's name,
/// which is the name of the folder it lies in (<site>/servers/<Name>/, as connect.ini names the
/// server), as its bytes in the ANSI code page; for any other file (MASTER1.DAT, connect.ini)
/// primarySite. Throws RuntimeError when that folder has no name the code page can hold.
std::string defaultSiteOf(const std::filesystem::path& file);

/// Why file cannot be signed for site, or nothing: a siteNameProblem, or for MASTER2.DAT a name no
/// server's files folder can have (serverNameProblem), which no launcher would ever expect.
std::optional<std::string> signingSiteProblem(const std::filesystem::path& file, const std::string& site);

/// Signs file for site into <file>.sig, replacing it atomically. MASTER1.DAT and MASTER2.DAT are read as
/// manifests and the digest of every container they list (beside them, <name>.zlib) is signed too,
/// and of the top of each chunk index beside one (<name>.zlib.idx), which must parse and describe
/// its container; any other file (connect.ini) is signed by its digest alone. The sequence number
/// is now (seconds since 1970), or one more than the number in the previous signature by the same
/// key when that is not smaller, so it only grows. Throws RuntimeError naming the file that cannot
/// be read or written, the index that does not hold, or the signingSiteProblem of site.
SignResult signPublishedFile(const std::filesystem::path& file, const SecretKey& key, std::uint64_t now,
                             const std::string& site);

/// Checks <file>.sig against key as a launcher built with it would that expects it for site, and
/// for a manifest every listed container and index top against its signed digest, and that exactly
/// the indexes present are signed. Returns the problems (none when all is well).
std::vector<VerifyProblem> checkPublishedSignature(const std::filesystem::path& file, const PublicKey& key,
                                                   const std::string& site);

} // namespace patchmere
