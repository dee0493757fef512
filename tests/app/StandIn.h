#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace patchmere::apptest {

/// How the stand-in client was started, as it recorded it.
struct ClientRun {
    std::filesystem::path workingFolder;
    std::vector<std::string> arguments;
};

/// Copies the stand-in client to path (client.exe, client3.exe, wine ...), executable.
void installStandIn(const std::filesystem::path& path);

/// The record of the stand-in installed at path once it has run, or nothing when it has not run
/// within a few seconds (it is started without waiting, so it may finish after the launcher).
std::optional<ClientRun> waitForRun(const std::filesystem::path& path);

/// True when the stand-in installed at path has left a record (it ran).
bool hasRun(const std::filesystem::path& path);

} // namespace patchmere::apptest
