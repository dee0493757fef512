#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace patchmere {

/// Removes, from each of folders (not their subfolders), the regular files whose names are
/// temporary names left by an earlier run that stopped while writing, except any name in keep
/// (a name a manifest lists is a real file) and the partial files of the names in keep (their
/// next attempt reuses them). Returns the partial files kept. Reports nothing: a file that cannot
/// be removed stays.
std::set<std::filesystem::path> removeLeftoverTemporaries(const std::set<std::filesystem::path>& folders,
                                                          const std::set<std::string>& keep);

} // namespace patchmere
