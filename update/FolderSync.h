#pragma once

#include <filesystem>
#include <set>

namespace patchmere {

/// Folders whose entries changed (files renamed into them); each is flushed to disk once, when
/// the object dies, so that the renames survive a power cut. Failures are ignored: the files
/// themselves are already whole on disk.
class FolderSyncs {
public:
    FolderSyncs() = default;
    FolderSyncs(const FolderSyncs&) = delete;
    FolderSyncs& operator=(const FolderSyncs&) = delete;
    ~FolderSyncs();

    void add(const std::filesystem::path& folder) { m_folders.insert(folder); }

private:
    std::set<std::filesystem::path> m_folders;
};

} // namespace patchmere
