#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace patchmere {

/// Where findLeftoverTemporaries looks.
struct LeftoverSearch {
    std::filesystem::path folder;
    /// Also every subfolder below folder, but hidden ones: no manifest may list a hidden name, so no
    /// pass writes there.
    bool subfolders = true;
    /// Asked of each folder directly in folder, by its file name: false keeps the search out of it.
    /// Unset: every one is searched.
    std::function<bool(const std::filesystem::path&)> entersTopFolder;
};

/// The regular files whose names are temporary names of ours (isTemporaryName), which an earlier
/// run that stopped while writing may have left, in search.folder and, with subfolders, below it.
/// Never follows a symbolic link, so it never leaves search.folder. A folder that cannot be read
/// is passed over; reports nothing. Costs one look at each name's ending beyond the listing itself.
std::vector<std::filesystem::path> findLeftoverTemporaries(const LeftoverSearch& search);

} // namespace patchmere
