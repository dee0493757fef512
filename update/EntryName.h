#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace patchmere {

/// Why a manifest name may not be used (empty, absolute, a drive letter, a ".." component or a
/// NUL byte: each would reach outside the target folder), or nothing when it is safe.
std::optional<std::string> unsafeEntryName(const std::string& name);

/// name for an error message: control bytes (NUL included) shown as \xNN, so the text stays whole.
std::string printableName(const std::string& name);

/// The local path of a manifest name inside folder: "\" (and "/") separate subfolders.
/// The name must have passed unsafeEntryName().
std::filesystem::path entryPath(const std::filesystem::path& folder, const std::string& name);

/// Creates the subfolders between folder and target (an entryPath inside it) when folder exists;
/// never creates folder itself. Throws filesystem_error when a subfolder cannot be created.
void createEntrySubfolders(const std::filesystem::path& folder, const std::filesystem::path& target);

/// A manifest name as a URL path: "\" becomes "/" and each segment is percent-encoded
/// (`maps\old town.map` -> `maps/old%20town.map`).
std::string encodeEntryUrl(const std::string& name);

/// A download base ready for appending a name: a trailing "\" becomes "/"; anything else is kept.
std::string normaliseBase(const std::string& base);

} // namespace patchmere
