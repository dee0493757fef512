#pragma once

#include <filesystem>

namespace patchmere {

/// The full path of the file the running program was started from (links resolved on Linux).
/// Throws std::filesystem::filesystem_error when the system does not tell (Linux without /proc).
std::filesystem::path runningExecutablePath();

} // namespace patchmere
