#pragma once

#include "update/FileEntry.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace patchmere {

/// Largest manifest accepted from the server.
inline constexpr std::size_t maxManifestBytes = 64u << 20;

/// Reads a stored manifest (MASTER1.DAT / MASTER2.DAT). Throws RuntimeError naming the file when
/// it cannot be read, when Count is below 1, when it is shorter than Count says, or when an entry's
/// name is unsafe (see unsafeEntryName), naming the entry and why.
FileList loadManifest(const std::filesystem::path& path);

/// Writes a manifest in the same layout, atomically, names as given (an empty list gives Count 0).
/// Throws RuntimeError naming the file when it cannot be written or the entries do not fit the format.
void writeManifest(const std::filesystem::path& path, const FileList& entries, std::int16_t headerWord = 0);

} // namespace patchmere
