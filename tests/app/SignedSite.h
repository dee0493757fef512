#pragma once

#include "signing/SigningKeys.h"
#include "signing/SiteName.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace patchmere::apptest {

/// Signs file as published on the site for siteName into <file>.sig: its digest, and for a
/// manifest every container's.
void signPublished(const std::filesystem::path& file, const SecretKey& key, std::uint64_t sequence,
                   const std::string& siteName = std::string(primarySite));

/// Flips one bit of the byte at (at modulo the file's length).
void flipByte(const std::filesystem::path& path, std::size_t at);

} // namespace patchmere::apptest
