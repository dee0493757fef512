#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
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

class RequestLog;

/// How long and how much one client may hold the server.
struct ServeLimits {
    /// A connection that sends no (next) request for this long is closed.
    std::chrono::seconds idleTimeout{5};
    /// One read or write that makes no progress for this long ends the connection.
    std::chrono::seconds ioTimeout{5};
    /// Connections served at a time, each on its own thread; more wait to be accepted.
    std::size_t maxConnections = 1024;
    /// A request asking for more byte ranges than this gets 416.
    std::size_t maxRanges = 16;
};

/// A read-only HTTP server for one folder (GET and HEAD; every other method gets 405), on a
/// background thread, for previewing an update site. Idle and slow clients are cut by the
/// limits' time-outs and never hold up another client.
class SiteServer {
public:
    /// Serves root; log, when given, receives one line per request without ever making a request
    /// wait for it (lines are dropped when it falls behind).
    explicit SiteServer(std::filesystem::path root, std::ostream* log = nullptr, ServeLimits limits = {});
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
    ServeLimits m_limits;
    std::unique_ptr<RequestLog> m_requestLog;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::string m_address;
    int m_port = 0;
};

} // namespace patchmere
