#pragma once

#include <filesystem>
#include <optional>

namespace patchmere {

/// The user's own folder for what Patchmere keeps between runs outside every folder an update pass
/// writes: %LOCALAPPDATA%\Patchmere on Windows, else $XDG_STATE_HOME/patchmere, or
/// $HOME/.local/state/patchmere without it. Nothing when the environment names no such place. The
/// folder may not exist yet.
std::optional<std::filesystem::path> userStateFolder();

} // namespace patchmere
