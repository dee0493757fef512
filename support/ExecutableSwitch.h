#pragma once

#include <filesystem>
#include <vector>

// Replacing the file of the program that is running, for its next start, without stopping it.
namespace patchmere {

/// Where a new version of the program in executable waits for its switch: ".<name>.new" beside it.
std::filesystem::path stagedExecutablePath(const std::filesystem::path& executable);

/// Where a switch on Windows leaves the old program, still running, until a later start removes it:
/// ".<name>.old" beside it.
std::filesystem::path retiredExecutablePath(const std::filesystem::path& executable);

/// Puts staged, a complete program beside executable, at executable's name for the next start; the
/// running process goes on undisturbed. On Linux staged is renamed over executable in one step.
/// Windows refuses to replace the file of a running program but lets it be renamed: executable is
/// renamed aside to retiredExecutablePath (an old copy there is removed first), then staged takes
/// its name, and when that fails the old file is renamed back. Throws RuntimeError naming the
/// file that could not be moved; executable then holds the program it held before.
void switchExecutable(const std::filesystem::path& executable, const std::filesystem::path& staged);

/// Removes what switches left beside executable: the old program a switch renamed aside and a
/// staged program that was never switched in. Returns the files it removed; one that cannot be
/// removed (its program still runs) stays for a later start. Never throws.
std::vector<std::filesystem::path> removeSwitchLeftovers(const std::filesystem::path& executable) noexcept;

} // namespace patchmere
