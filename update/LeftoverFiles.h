#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace patchmere {

/// Removes, from each of folders (not their subfolders), the regular files whose names are
/// temporary names left by an earlier run that stopped while writing, except any name in keep
/// (a name a manifest lists is a real file). Reports nothing: a file that cannot be removed stays.
void removeLeftoverTemporaries(const std::set<std::filesystem::path>& folders, const std::set<std::string>& keep);

} // namespace patchmere
