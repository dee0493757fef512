#pragma once

#include <filesystem>
#include <string_view>

namespace patchmere {

/// A fresh hidden name beside target (".<name>.<random>-<counter>.tmp"), for content that is
/// written in full before it is renamed over target. Two calls never return the same name within a
/// process; across processes the random part makes a clash unlikely, and writers that must never
/// share a file open it exclusively.
std::filesystem::path temporarySibling(const std::filesystem::path& target);

/// True for a name that temporarySibling gives, whatever file it was meant to become; also for the
/// "<name>.patchmere-<random>-<counter>.tmp" names that earlier releases of the updater gave.
bool isTemporaryName(std::string_view fileName);

} // namespace patchmere
