#pragma once

#include "signing/SignatureVerifier.h"
#include "update/HttpTransfer.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace patchmere {

/// Largest connect.ini accepted from the server.
inline constexpr std::size_t maxServerListBytes = 1u << 20;

/// Fetches strSource into strDest. True when a non-empty body was written; false (with no
/// message) on a failed transfer, an empty body or a write error. The file is replaced atomically,
/// so on false any earlier copy is still there, whole.
bool DownloadFileX(HttpTransfer& transfer, const std::string& strSource, const std::filesystem::path& strDest,
                   std::size_t maxBytes = maxServerListBytes);

/// As DownloadFileX, but the body is written only when verifier accepts it with its signature
/// <strSource>.sig; a missing, wrong or replayed signature is one more way to return false, and
/// then nothing of the download reaches the disk.
bool DownloadSignedFileX(HttpTransfer& transfer, SignatureVerifier& verifier, const std::string& strSource,
                         const std::filesystem::path& strDest, std::size_t maxBytes = maxServerListBytes);

} // namespace patchmere
