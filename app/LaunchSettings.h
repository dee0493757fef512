#pragma once

#include "app/ProcessStarter.h"
#include "signing/SignatureVerifier.h"
#include "update/LauncherUpdate.h"
#include "update/LauncherVersion.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace patchmere {

/// The developer marker fixed at build time (CMake option PATCHMERE_DEVELOPER_MARKER).
std::string configuredDeveloperMarker();

/// This launcher's version, the project's version fixed at build time (1.06).
LauncherVersion builtLauncherVersion();

/// Everything the launch sequence takes from its surroundings. The real program fills it from the
/// build configuration, the environment and the platform (defaultLaunchSettings); tests fill it
/// with temporary folders, a loopback server and fixed names.
struct LaunchSettings {
    /// The folder that holds the updater; every local path is built inside it.
    std::filesystem::path programFolder;
    /// "host" or "host:port" of the update web server, optionally after http:// or https://.
    std::string updateHost;
    /// Checks connect.ini, the manifests and the containers against the built-in public key, each for
    /// its site (the primary site, or the chosen server's name); null when the launcher is built
    /// without one (nothing is checked beyond the sizes).
    std::shared_ptr<SignatureVerifier> verifier;
    /// Marks a developer's machine by its computer name or its "ADMIN" setting.
    std::string developerMarker = configuredDeveloperMarker();
    /// The computer's name as the platform reports it.
    std::function<std::string()> computerName;
    /// The per-user "ADMIN" setting, empty when it is not set.
    std::function<std::string()> adminSetting;
    /// Starts the game client.
    std::shared_ptr<ProcessStarter> clientStarter;
    /// Also compare every file whose size and time hold with what is published, and fix those that
    /// differ (started as "patchmere --repair").
    bool repair = false;
    /// The running launcher, which updates itself from the site's launcher channel when the passes
    /// run; nothing: it never does (tests that are not about it, a launcher whose file is unknown).
    std::optional<LauncherIdentity> launcher;
};

} // namespace patchmere
