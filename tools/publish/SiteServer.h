#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace patchmere {

/// Where a request target leads inside a served folder.
struct SiteLookup {
    int status = 404;           ///< 200 when file names a regular file inside the folder
    std::filesystem::path file; ///< set when status is 200
};

/// Maps a raw request target ("/update/a%20b.zlib?x") onto a file under root (a canonical folder).
/// "\" and "%5C" separate folders like "/". Refuses, with 403, every target that would leave root
/// however it is spelt: ".." segments, also percent-encoded, doubly encoded, or reached through a
/// symbolic link; 400 for a malformed target; 404 for anything that is not a regular file.
SiteLookup lookupSiteFile(const std::filesystem::path& root, const std::string& target);

/// A read-only HTTP server for one folder (GET and HEAD; every other method gets 405), on a
/// background thread, for previewing an update site.
class SiteServer {
public:
    /// Serves root; log, when given, receives one line per request.
    explicit SiteServer(std::filesystem::path root, std::ostream* log = nullptr);
    ~SiteServer();
    SiteServer(const SiteServer&) = delete;
    SiteServer& operator=(const SiteServer&) = delete;

    /// Binds to bindAddress and port (0 picks a free one) and starts serving; returns the bound
    /// port. Throws RuntimeError when root is no folder or the address cannot be bound.
    int start(const std::string& bindAddress, int port);
    /// Stops serving and waits for the server thread; safe to call more than once.
    void stop();
    /// "http://<address>:<port>/" once started.
    std::string url() const;

private:
    std::filesystem::path m_root;
    std::ostream* m_log;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::string m_address;
    int m_port = 0;
    std::mutex m_logMutex;
};

} // namespace patchmere
