#include "app/LauncherLog.h"

#include "support/UrlCredentials.h"
#include "update/UpdateHost.h"

#include <string>

#ifndef PATCHMERE_VERSION
#error "PATCHMERE_VERSION must be defined by the build"
#endif

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// UTF-8, which the log is read as; path::string() would throw on Windows for a name the code page
// cannot hold.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

std::vector<fs::path> launcherLogPlaces(const fs::path& programFolder, const std::optional<fs::path>& stateFolder) {
    std::vector<fs::path> places{programFolder / launcherLogName};
    if (stateFolder)
        places.push_back(*stateFolder / launcherLogName);
    return places;
}

RunLog openLauncherLog(const LaunchSettings& settings, const std::vector<fs::path>& places) {
    RunLog log(places);
    std::string line = "Patchmere " PATCHMERE_VERSION " started in " + utf8(settings.programFolder);
    // As the passes will reach it: a bare host gets its http:// here, so its credentials are found.
    line += ", update host " + urlWithoutCredentials(updateFolderUrl(settings.updateHost));
    line += settings.verifier ? ", signatures checked with the built-in key" : ", no signatures checked";
    if (settings.repair)
        line += ", repair";
    if (!places.empty() && log.file() != places.front())
        line += " (the program folder cannot be written)";
    runLog(line);
    return log;
}

} // namespace patchmere
