#include "app/LaunchSettings.h"

#ifndef PATCHMERE_DEFAULT_DEVELOPER_MARKER
#error "PATCHMERE_DEFAULT_DEVELOPER_MARKER must be defined by the build"
#endif
#ifndef PATCHMERE_VERSION
#error "PATCHMERE_VERSION must be defined by the build"
#endif

namespace patchmere {

std::string configuredDeveloperMarker() {
    return PATCHMERE_DEFAULT_DEVELOPER_MARKER;
}

LauncherVersion builtLauncherVersion() {
    // CMake's project() takes only numbers separated by ".", so this always parses.
    static const LauncherVersion version = *LauncherVersion::parse(PATCHMERE_VERSION);
    return version;
}

} // namespace patchmere
