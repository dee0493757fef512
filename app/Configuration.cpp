#include "app/Configuration.h"

#include "app/AdminSetting.h"
#include "app/ClientStarter.h"
#include "app/ComputerName.h"

#include <cstdlib>
#include <memory>
#include <utility>

#ifndef PATCHMERE_DEFAULT_UPDATE_HOST
#error "PATCHMERE_DEFAULT_UPDATE_HOST must be defined by the build"
#endif
#ifndef PATCHMERE_DEFAULT_DEVELOPER_MARKER
#error "PATCHMERE_DEFAULT_DEVELOPER_MARKER must be defined by the build"
#endif

namespace patchmere {

std::string configuredUpdateHost() {
    if (const char* host = std::getenv("PATCHMERE_UPDATE_HOST"); host && *host)
        return host;
    return PATCHMERE_DEFAULT_UPDATE_HOST;
}

std::string configuredDeveloperMarker() {
    return PATCHMERE_DEFAULT_DEVELOPER_MARKER;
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
    return settings;
}

} // namespace patchmere
