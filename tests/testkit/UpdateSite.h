#pragma once

#include "support/CalendarTime.h"
#include "testkit/LoopbackServer.h"
#include "testkit/TempDir.h"
#include "update/FileEntry.h"
#include "update/LauncherDescription.h"

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace patchmere::testkit {

/// The time every published file carries unless a case says otherwise: 2004-01-11 03:05:00.
inline constexpr CalendarTime publishedStamp{2004, 1, 0, 11, 3, 5, 0, 0};

/// One file as the publisher puts it on the server.
struct PublishedFile {
    std::string name; ///< manifest name, "\" between subfolders
    std::string content;
    CalendarTime stamp = publishedStamp;
};

/// Writes file.content as <folder>/<name>.zlib with the real container writer ("\" becomes a
/// subfolder) and returns its manifest entry.
FileEntry publishFile(const std::filesystem::path& folder, const PublishedFile& file);

/// Writes file.content as a chunked container <folder>/<name>.zlib with its chunk index
/// <folder>/<name>.zlib.idx, as the publisher does for big files, and returns its manifest entry.
FileEntry publishChunkedFile(const std::filesystem::path& folder, const PublishedFile& file);

/// Publishes every file into folder and writes the manifest <folder>/<manifestName>.
FileList publish(const std::filesystem::path& folder, const std::vector<PublishedFile>& files,
                 const std::string& manifestName);

/// The .zlib path that publishFile() wrote for name.
std::filesystem::path packedPath(const std::filesystem::path& folder, const std::string& name);

/// Puts content into folder as name and stamps it, the way a finished install leaves it.
void placeLocal(const std::filesystem::path& folder, const std::string& name, const std::string& content,
                const CalendarTime& stamp = publishedStamp);

/// Every regular file under folder, as paths relative to it with "/" separators.
std::set<std::string> listFiles(const std::filesystem::path& folder);

/// size bytes that compress, but not to nothing: runs of a repeated phrase between random stretches.
std::string patterned(std::size_t size, unsigned seed = 1);

/// Offers program on the launcher channel of folder (a site's update/ folder) as `patchmere-publish
/// launcher` does: its container and its description, which is returned.
LauncherDescription publishLauncherChannel(const std::filesystem::path& folder, const std::string& program,
                                           const std::string& version, LauncherPlatform platform);

/// A loopback update web server whose files the test publishes with the real container and
/// manifest writers: connect.ini under /update/, manifests and .zlib files under any folder.
class UpdateSite {
public:
    using Files = std::vector<std::pair<std::string, std::string>>; ///< name, content

    UpdateSite();

    LoopbackServer& server() { return m_server; }
    /// "127.0.0.1:<port>", the update host.
    std::string host() const { return m_server.hostAndPort(); }
    /// "http://127.0.0.1:<port>" followed by urlPath.
    std::string url(const std::string& urlPath) const { return m_server.url(urlPath); }

    /// Serves text (lines as given) as /update/connect.ini.
    void publishServerList(const std::string& text);
    /// Serves files, stamped publishedStamp, as <urlFolder><name>.zlib with the manifest
    /// <urlFolder><manifestName>.
    void publish(const std::string& urlFolder, const std::string& manifestName, const Files& files);
    /// The primary files (MASTER1.DAT under /update/).
    void publishPrimary(const Files& files) { publish("/update/", "MASTER1.DAT", files); }
    /// True when some request asked for urlPath.
    bool requested(const std::string& urlPath) const { return m_server.hits(urlPath) > 0; }

private:
    TempDir m_root;
    LoopbackServer m_server;
};

} // namespace patchmere::testkit
