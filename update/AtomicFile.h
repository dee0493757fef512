#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace patchmere {

/// A fresh name in the same folder as path, for writing a file before it is renamed over path.
std::filesystem::path temporarySibling(const std::filesystem::path& path);

/// Replaces path with bytes: written beside it first, then renamed over it, so path is either its
/// old self or the new content, never half written. Throws RuntimeError naming path on failure.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace patchmere
