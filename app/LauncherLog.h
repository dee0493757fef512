#pragma once

#include "app/LaunchSettings.h"
#include "support/RunLog.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace patchmere {

/// The name of the launcher's log, in the program folder or the user's state folder.
inline constexpr const char* launcherLogName = "patchmere.log";

/// Where the launcher's log may go, in order: <program folder>/patchmere.log, then patchmere.log in
/// stateFolder (userStateFolder() in the program), for a program folder the player cannot write
/// (a system-wide install).
std::vector<std::filesystem::path> launcherLogPlaces(const std::filesystem::path& programFolder,
                                                     const std::optional<std::filesystem::path>& stateFolder);

/// Opens the run's log in the first of places that can be written and records the start: the
/// launcher's version, the program folder, the update host and whether signatures are checked
/// (never the key itself). Never throws but for memory; without a writable place the run goes on
/// without a log.
RunLog openLauncherLog(const LaunchSettings& settings, const std::vector<std::filesystem::path>& places);

} // namespace patchmere
