#pragma once

#include "app/LaunchSettings.h"
#include "signing/SigningKeys.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace patchmere {

/// The update host: the environment variable PATCHMERE_UPDATE_HOST when it is set and not empty,
/// otherwise the value fixed at build time (CMake option PATCHMERE_UPDATE_HOST).
std::string configuredUpdateHost();

/// The public key the launcher checks signatures with (CMake option PATCHMERE_PUBLIC_KEY);
/// nullopt when it was built without one.
std::optional<PublicKey> configuredPublicKey();

/// The folders holding a launcher every user of the computer shares (the Debian package's
/// /usr/lib/patchmere), fixed at build time; empty on Windows, where each user installs their own.
std::vector<std::filesystem::path> sharedLauncherFolders();

/// The settings of the real program: the given program folder, the configured host and marker,
/// the platform's computer name, the user's "ADMIN" setting and the real client starter; with a
/// built-in public key, a verifier that remembers publication numbers in the settings store; the
/// running launcher's file, version and shared folders for its update of itself.
LaunchSettings defaultLaunchSettings(std::filesystem::path programFolder);

} // namespace patchmere
