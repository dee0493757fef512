/*
 * Gathers the launch sequence's surroundings from build macros, an environment variable and the
 * platform. Compilation stops unless the build defines the three macros checked below.
 * defaultLaunchSettings draws on the other functions here and fills one LaunchSettings; a
 * malformed public key makes it throw, while failing to identify the running launcher only leaves
 * that part unset.
 */
#include "app/Configuration.h"

#include "app/AdminSetting.h"
#include "app/ClientStarter.h"
#include "app/ComputerName.h"
#include "app/SettingsSequenceStore.h"
#include "support/RunningExecutable.h"
#include "support/RuntimeError.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#ifndef PATCHMERE_DEFAULT_UPDATE_HOST
#error "PATCHMERE_DEFAULT_UPDATE_HOST must be defined by the build"
#endif
#ifndef PATCHMERE_PUBLIC_KEY
#error "PATCHMERE_PUBLIC_KEY must be defined by the build (empty for none)"
#endif
#ifndef PATCHMERE_SHARED_LAUNCHER_FOLDERS
#error "PATCHMERE_SHARED_LAUNCHER_FOLDERS must be defined by the build (empty for none)"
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

std::vector<std::filesystem::path> sharedLauncherFolders() {
    std::vector<std::filesystem::path> folders;
    std::string_view rest = PATCHMERE_SHARED_LAUNCHER_FOLDERS;
    // Splits at colons and skips empty pieces: "/a::/b" gives "/a" and "/b". When no colon is
    // left, find returns npos, so substr takes the whole rest and the loop ends.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (colon != 0)
            folders.emplace_back(rest.substr(0, colon));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return folders;
}

LaunchSettings defaultLaunchSettings(std::filesystem::path programFolder) {
    LaunchSettings settings;
    settings.programFolder = std::move(programFolder);
    settings.updateHost = configuredUpdateHost();
    settings.developerMarker = configuredDeveloperMarker();
    // Stored as a function, so the name is read when the sequence asks for it, not while the
    // settings are built.
    settings.computerName = [] {
        return computerName();
    };
    settings.adminSetting = [] {
        return readAdminSetting();
    };
    settings.clientStarter = std::make_shared<ClientStarter>();
    // Without a key the verifier stays null, which the rest of the launcher takes as "check no
    // signatures".
    if (const auto key = configuredPublicKey())
        settings.verifier =
            std::make_shared<SignatureVerifier>(*key, std::make_shared<SettingsSequenceStore>());
    try {
        // The assignment happens only once all the parts have been built, so an exception from any
        // of them leaves launcher empty.
        settings.launcher =
            LauncherIdentity{runningExecutablePath(), builtLauncherVersion(), thisPlatform(), sharedLauncherFolders()};
    } catch (const std::exception&) {
        // A launcher that cannot find its own file cannot replace it; it runs as it always did.
    }
    return settings;
}

} // namespace patchmere
