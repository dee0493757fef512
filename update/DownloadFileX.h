#pragma once

#include "signing/SignatureVerifier.h"
#include "update/HttpTransfer.h"
#include "update/Outcome.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace patchmere {

/// Largest connect.ini accepted from the server.
inline constexpr std::size_t maxServerListBytes = 1u << 20;

/// Fetches source into dest, replacing it atomically: on failure any earlier copy is still there,
/// whole. With a verifier the body is written only when it accepts it with its signature
/// <source>.sig as dest's file name on site (unused without one). Nothing on success; else why not
/// (a failed transfer, an empty body, a missing, wrong, other site's or replayed signature, a write
/// error), naming the URL or the file.
std::optional<Failure> fetchToFile(HttpTransfer& transfer, SignatureVerifier* verifier,
                                   const std::string& site, const std::string& source,
                                   const std::filesystem::path& dest,
                                   std::size_t maxBytes = maxServerListBytes);

/// Fetches strSource into strDest. True when a non-empty body was written; false (with no
/// message) otherwise, as fetchToFile says.
bool DownloadFileX(HttpTransfer& transfer, const std::string& strSource, const std::filesystem::path& strDest,
                   std::size_t maxBytes = maxServerListBytes);

/// As DownloadFileX, but the body is written only when verifier accepts it with its signature
/// <strSource>.sig for site; a missing, wrong, other site's or replayed signature is one more way
/// to return false, and then nothing of the download reaches the disk.
bool DownloadSignedFileX(HttpTransfer& transfer, SignatureVerifier& verifier, const std::string& site,
                         const std::string& strSource, const std::filesystem::path& strDest,
                         std::size_t maxBytes = maxServerListBytes);

} // namespace patchmere
