#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace patchmere {

/// True for a name that the updater gives a file while it writes it (see ReplacementFile and
/// temporarySibling), whatever file it was meant to become.
bool isTemporaryName(std::string_view fileName);

/// Removes, from each of folders (not their subfolders), the regular files whose names are
/// temporary names left by an earlier run that stopped while writing, except any name in keep
/// (a name a manifest lists is a real file). Reports nothing: a file that cannot be removed stays.
void removeLeftoverTemporaries(const std::set<std::filesystem::path>& folders, const std::set<std::string>& keep);

} // namespace patchmere
