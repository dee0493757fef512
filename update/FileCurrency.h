#pragma once

#include "update/FileEntry.h"

#include <filesystem>
#include <string>
#include <unordered_set>

namespace patchmere {

/// Whether installed files match their manifest entries, for one program folder. Before judging a
/// file in a server's folder it moves in a copy that an older layout left in the program folder,
/// unless the program folder still needs that file.
class FileCurrency {
public:
    explicit FileCurrency(std::filesystem::path programFolder);

    /// Remembers the primary manifest's entries: copies of them in the program folder are never moved.
    void keepInProgramFolder(const FileList& primaryEntries);

    /// True when <folder>/<entry.Name> is a regular, visible file with the entry's size and the
    /// entry's last-write time to the minute (local time, offset in force now). Shows nothing and
    /// throws nothing: an error while moving a left-over copy returns true.
    bool isCurrent(const FileEntry& entry, const std::filesystem::path& folder) const;

    /// How <folder>/<entry.Name> stands before its turn, judged without changing anything on disk.
    enum class Standing {
        Current,        ///< nothing to download (or it cannot be judged)
        Outdated,       ///< missing or different, in a folder that exists
        FolderMissing,  ///< missing, and so is its folder, which its turn creates
        MovedAtItsTurn  ///< a left-over copy in the program folder is moved in first
    };
    /// Safe to call from another thread than isCurrent().
    Standing standingAhead(const FileEntry& entry, const std::filesystem::path& folder) const;

    /// True when name, at the root of the program folder, is a file the launcher needs there: its
    /// own executable, a client*.exe, connect.ini, MASTER1.DAT or MASTER2.DAT (any letter case).
    static bool isLauncherFile(const std::string& name);

private:
    bool mayMoveFromProgramFolder(const FileEntry& entry) const;

    std::filesystem::path m_programFolder;
    /// Upper-cased program-folder paths of the primary entries.
    std::unordered_set<std::string> m_primaryPaths;
};

} // namespace patchmere
