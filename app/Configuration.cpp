#include "app/Configuration.h"

#include "app/AdminSetting.h"
#include "app/ClientStarter.h"
#include "app/ComputerName.h"
#include "app/SettingsSequenceStore.h"
#include "support/RuntimeError.h"

#include <cstdlib>
#include <memory>
#include <utility>

#ifndef PATCHMERE_DEFAULT_UPDATE_HOST
#error "PATCHMERE_DEFAULT_UPDATE_HOST must be defined by the build"
#endif
#ifndef PATCHMERE_PUBLIC_KEY
#error "PATCHMERE_PUBLIC_KEY must be defined by the build (empty for none)"
#endif

namespace patchmere {

std::string configuredUpdateHost() {
    if (const char* host = std::getenv("PATCHMERE_UPDATE_HOST"); host && *host)
        return host;
    return PATCHMERE_DEFAULT_UPDATE_HOST;
}

std::optional<PublicKey> configuredPublicKey() {
    const std::string text = PATCHMERE_PUBLIC_KEY;
    if (text.empty())
        return std::nullopt;
    const auto key = parsePublicKey(text);
    // CMake checks the option's form, so this only guards a hand-edited build.
    if (!key)
        throw RuntimeError("The built-in public key is not 64 hexadecimal digits");
    return key;
}

LaunchSettings defaultLaunchSettings(std::filesystem::path programFolder) {
    LaunchSettings settings;
    settings.programFolder = std::move(programFolder);
    settings.updateHost = configuredUpdateHost();
    settings.developerMarker = configuredDeveloperMarker();
    settings.computerName = [] {
        return computerName();
    };
    settings.adminSetting = [] {
        return readAdminSetting();
    };
    settings.clientStarter = std::make_shared<ClientStarter>();
    if (const auto key = configuredPublicKey())
        settings.verifier =
            std::make_shared<SignatureVerifier>(*key, std::make_shared<SettingsSequenceStore>());
    return settings;
}

} // namespace patchmere
