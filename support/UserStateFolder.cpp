#include "support/UserStateFolder.h"

#include <cstdlib>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

fs::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? fs::path(value) : fs::path();
}

} // namespace

std::optional<fs::path> userStateFolder() {
#ifdef _WIN32
    if (const fs::path local = environmentPath("LOCALAPPDATA"); !local.empty())
        return local / "Patchmere";
#else
    if (const fs::path state = environmentPath("XDG_STATE_HOME"); !state.empty())
        return state / "patchmere";
    if (const fs::path home = environmentPath("HOME"); !home.empty())
        return home / ".local" / "state" / "patchmere";
#endif
    return std::nullopt;
}

} // namespace patchmere
