#pragma once

#include "app/LaunchSettings.h"
#include "signing/SigningKeys.h"

#include <filesystem>
#include <optional>
#include <string>

namespace patchmere {

/// The update host: the environment variable PATCHMERE_UPDATE_HOST when it is set and not empty,
/// otherwise the value fixed at build time (CMake option PATCHMERE_UPDATE_HOST).
std::string configuredUpdateHost();

/// The public key the launcher checks signatures with (CMake option PATCHMERE_PUBLIC_KEY);
/// nullopt when it was built without one.
std::optional<PublicKey> configuredPublicKey();

/// The settings of the real program: the given program folder, the configured host and marker,
/// the platform's computer name, the user's "ADMIN" setting and the real client starter; with a
/// built-in public key, a verifier that remembers publication numbers in the settings store.
LaunchSettings defaultLaunchSettings(std::filesystem::path programFolder);

} // namespace patchmere
