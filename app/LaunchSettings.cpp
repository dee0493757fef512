#include "app/LaunchSettings.h"

#ifndef PATCHMERE_DEFAULT_DEVELOPER_MARKER
#error "PATCHMERE_DEFAULT_DEVELOPER_MARKER must be defined by the build"
#endif

namespace patchmere {

std::string configuredDeveloperMarker() {
    return PATCHMERE_DEFAULT_DEVELOPER_MARKER;
}

} // namespace patchmere
