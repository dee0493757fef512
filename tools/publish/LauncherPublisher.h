#pragma once

#include "update/LauncherDescription.h"
#include "update/LauncherVersion.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace patchmere {

/// What `launcher` publishes.
struct LauncherPublishOptions {
    std::filesystem::path executable; ///< the launcher program to offer
    std::filesystem::path out;        ///< the update site's update/ folder
    LauncherVersion version;
    LauncherPlatform platform;
};

/// What publishing a launcher wrote.
struct LauncherPublishResult {
    std::filesystem::path description; ///< out/launcher-<platform>.txt
    std::filesystem::path container;   ///< out/patchmere.exe.zlib or out/patchmere.zlib
    std::uint64_t size = 0;            ///< bytes of the executable
    std::uint64_t packedSize = 0;      ///< bytes of its container
    std::vector<std::string> warnings;
};

/// Publishes options.executable on the platform's launcher channel in options.out: its container
/// first, then the description, each replaced atomically, so the description never names a
/// container that is not there whole. The executable is read once, so the description always
/// states the bytes the container holds. Refuses (RuntimeError naming the file) an executable
/// that is empty, larger than maxLauncherBytes, or not a program of the platform's kind (ELF for
/// linux, PE for windows), before writing anything. Warns when the channel offered a version
/// at least as new until now, which launchers already at it will not leave for this one.
LauncherPublishResult publishLauncher(const LauncherPublishOptions& options);

} // namespace patchmere
