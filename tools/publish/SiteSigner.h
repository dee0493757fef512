#pragma once

#include "signing/SigningKeys.h"
#include "tools/publish/SiteVerifier.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace patchmere {

/// What signing a published file did.
struct SignResult {
    std::filesystem::path signature; ///< <file>.sig
    std::uint64_t sequence = 0;      ///< the publication number it carries
    std::size_t containers = 0;      ///< containers whose digests it lists (manifests only)
    std::size_t indexes = 0;         ///< chunk indexes whose tops' digests it lists
};

/// The signature file that goes with a published file: <file>.sig beside it.
std::filesystem::path signaturePath(const std::filesystem::path& file);

/// Signs file into <file>.sig, replacing it atomically. MASTER1.DAT and MASTER2.DAT are read as
/// manifests and the digest of every container they list (beside them, <name>.zlib) is signed too,
/// and of the top of each chunk index beside one (<name>.zlib.idx), which must parse and describe
/// its container; any other file (connect.ini) is signed by its digest alone. The sequence number
/// is now (seconds since 1970), or one more than the number in the previous signature by the same
/// key when that is not smaller, so it only grows. Throws RuntimeError naming the file that cannot
/// be read or written, or the index that does not hold.
SignResult signPublishedFile(const std::filesystem::path& file, const SecretKey& key, std::uint64_t now);

/// Checks <file>.sig against key as a launcher built with it would, and for a manifest every
/// listed container and index top against its signed digest, and that exactly the indexes present
/// are signed. Returns the problems (none when all is well).
std::vector<VerifyProblem> checkPublishedSignature(const std::filesystem::path& file, const PublicKey& key);

} // namespace patchmere
