#pragma once

#include <cstdint>
#include <filesystem>

namespace patchmere::testkit {

/// A number that stays the same while a file is the same file on disk (the inode, or Windows'
/// file index) and changes when it is replaced; 0 when path cannot be read.
std::uint64_t fileIdentity(const std::filesystem::path& path);

} // namespace patchmere::testkit
