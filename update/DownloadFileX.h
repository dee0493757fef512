#pragma once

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

} // namespace patchmere
