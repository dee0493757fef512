#pragma once

#include "update/FileEntry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace patchmere {

/// Whether installed files match their manifest entries, for one program folder. Before judging a
/// file in a server's folder it moves in a copy that an older layout left in the program folder,
/// unless the program folder still needs that file.
class FileCurrency {
public:
    /// launcherName is the launcher's own file name (the bytes a manifest would spell it with), which
    /// stays in the program folder like the fixed launcher files; "" keeps no further name. By
    /// default the running program's name, so a launcher renamed for a game keeps its file too.
    explicit FileCurrency(std::filesystem::path programFolder,
                          std::string launcherName = runningLauncherName());

    /// The running program's file name in the ANSI code page's bytes (Windows) or as it stands; ""
    /// when the system does not tell or the code page cannot spell it (no manifest name could then).
    static std::string runningLauncherName();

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

    /// True when name, at the root of the program folder, is a file every launcher needs there:
    /// one of the launcher's own (isLauncherOwnName, which no manifest may list) or a client*.exe
    /// (any letter case). A launcher of another name keeps its own file through the constructor.
    static bool isLauncherFile(const std::string& name);

private:
    bool mayMoveFromProgramFolder(const FileEntry& entry) const;
    /// The entry's copy in the program folder when it is to be moved to target before judging;
    /// standingAhead and isCurrent ask the same question here.
    std::optional<std::filesystem::path> leftOverToMove(const FileEntry& entry, const std::filesystem::path& folder,
                                                        const std::filesystem::path& target) const;

    std::filesystem::path m_programFolder;
    /// Upper-cased launcherName.
    std::string m_launcherName;
    struct KeptNames {
        std::vector<std::string> names; ///< as the primary manifest gave them, until the set is built
        std::once_flag built;
        std::unordered_set<std::string> comparable; ///< compared letter case aside
    };
    const std::unordered_set<std::string>& keptNames() const;
    /// The primary entries' names; null before keepInProgramFolder().
    std::shared_ptr<KeptNames> m_kept;
};

} // namespace patchmere
