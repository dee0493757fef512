#pragma once

#include "testkit/LoopbackServer.h"
#include "testkit/TempDir.h"

#include <string>
#include <utility>
#include <vector>

namespace patchmere::apptest {

/// A loopback update web server whose files the test publishes with the real container and
/// manifest writers: connect.ini under /update/, manifests and .zlib files under any folder.
class UpdateSite {
public:
    using Files = std::vector<std::pair<std::string, std::string>>; ///< name, content

    UpdateSite();

    testkit::LoopbackServer& server() { return m_server; }
    /// "127.0.0.1:<port>", the update host.
    std::string host() const { return m_server.hostAndPort(); }
    /// "http://127.0.0.1:<port>" followed by urlPath.
    std::string url(const std::string& urlPath) const { return m_server.url(urlPath); }

    /// Serves text (lines as given) as /update/connect.ini.
    void publishServerList(const std::string& text);
    /// Serves files as <urlFolder><name>.zlib with the manifest <urlFolder><manifestName>.
    void publish(const std::string& urlFolder, const std::string& manifestName, const Files& files);
    /// The primary files (MASTER1.DAT under /update/).
    void publishPrimary(const Files& files) { publish("/update/", "MASTER1.DAT", files); }
    /// True when some request asked for urlPath.
    bool requested(const std::string& urlPath) const { return m_server.hits(urlPath) > 0; }

private:
    testkit::TempDir m_root;
    testkit::TempDir m_staging;
    testkit::LoopbackServer m_server;
};

} // namespace patchmere::apptest
