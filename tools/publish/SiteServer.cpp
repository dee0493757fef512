#include "tools/publish/SiteServer.h"

#include "support/PathInside.h"
#include "support/RuntimeError.h"
#include "support/TerminalText.h"
#include "tools/publish/ConnectionThreads.h"
#include "tools/publish/PercentDecode.h"
#include "tools/publish/RequestLog.h"
#include "update/EntryName.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <vector>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// Every path, also one whose name holds a line break (".*" stops at one).
constexpr const char* anyPath = R"([\s\S]*)";

// Decodings tried on top of the first one; a target that is still percent-encoded after this many
// is refused outright.
constexpr int extraDecodings = 3;

// A parent step or a NUL byte in any spelling of the path; "\" counts as a separator because the
// updater sends manifest names with it and Windows servers take it as one.
bool climbs(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return true;
    const auto parts = entrySegments(path);
    return std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return part == ".."; });
}

const char* statusText(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden: the path leaves the served folder";
    case 416:
        return "Range Not Satisfiable: too many ranges in one request";
    default:
        return "Not Found";
    }
}

// The library would announce a range reaching past the end at its full length and then send less,
// so such a request is refused instead of being answered with a broken body.
bool rangesFit(const httplib::Ranges& ranges, std::uintmax_t length) {
    const auto size = static_cast<std::intmax_t>(length);
    for (const auto& [first, last] : ranges) {
        if (first < 0) {
            if (last <= 0)
                return false;
        } else if (first >= size || last >= size) {
            return false;
        }
    }
    return true;
}

std::string hostForUrl(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

} // namespace

SiteLookup lookupSiteFile(const fs::path& root, const std::string& target) {
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path.front() != '/')
        return {400, {}};
    std::optional<std::string> decoded = percentDecode(path);
    if (!decoded)
        return {400, {}};
    if (climbs(*decoded))
        return {403, {}};
    // A doubly encoded "%252e%252e" is harmless here, but a server or proxy behind this one may
    // decode again; such a target has no honest use.
    std::string again = *decoded;
    for (int i = 0; i < extraDecodings && again.find('%') != std::string::npos; ++i) {
        auto next = percentDecode(again);
        if (!next)
            break;
        if (climbs(*next))
            return {403, {}};
        again = std::move(*next);
    }

    fs::path relative;
    for (const auto& part : entrySegments(*decoded))
        if (!part.empty() && part != ".")
            relative /= part;
    const fs::path candidate = root / relative;
    std::error_code error;
    if (!fs::exists(candidate, error))
        return {404, {}};
    const fs::path real = fs::canonical(candidate, error);
    if (error)
        return {404, {}};
    if (!isInside(real, root))
        return {403, {}};
    if (!fs::is_regular_file(real, error))
        return {404, {}};
    return {200, real};
}

SiteServer::SiteServer(fs::path root, std::ostream* log, ServeLimits limits)
    : m_root(std::move(root)), m_log(log), m_limits(limits) {}

SiteServer::~SiteServer() {
    stop();
}

int SiteServer::start(const std::string& bindAddress, int port) {
    std::error_code error;
    if (!fs::is_directory(m_root, error))
        throw RuntimeError("serve: \"" + m_root.string() + "\" is not a folder");
    const fs::path root = fs::canonical(m_root);

    m_server = std::make_unique<httplib::Server>();
    const std::size_t connections = m_limits.maxConnections;
    m_server->new_task_queue = [connections] {
        return new ConnectionThreads(connections);
    };
    m_server->set_keep_alive_timeout(m_limits.idleTimeout.count());
    m_server->set_read_timeout(m_limits.ioTimeout);
    m_server->set_write_timeout(m_limits.ioTimeout);
    // Only GET and HEAD are served; a body has no use.
    m_server->set_payload_max_length(64u << 10);
    const std::size_t maxRanges = m_limits.maxRanges;
    m_server->Get(anyPath, [root, maxRanges](const httplib::Request& request, httplib::Response& response) {
        // Each range is read and sent again: many small or overlapping ones multiply the work.
        if (request.ranges.size() > maxRanges) {
            response.status = 416;
            return;
        }
        const SiteLookup lookup = lookupSiteFile(root, request.target);
        if (lookup.status != 200) {
            response.status = lookup.status;
            response.set_content(statusText(lookup.status), "text/plain");
            return;
        }
        auto in = std::make_shared<std::ifstream>(lookup.file, std::ios::binary);
        std::error_code sizeError;
        const auto length = fs::file_size(lookup.file, sizeError);
        if (!*in || sizeError) {
            response.status = 404;
            response.set_content("Not Found", "text/plain");
            return;
        }
        if (!rangesFit(request.ranges, length)) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(length));
            return;
        }
        response.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                                      [in](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
                                          std::vector<char> buffer(std::min<std::size_t>(size, 1u << 16));
                                          in->seekg(static_cast<std::streamoff>(offset));
                                          in->read(buffer.data(),
                                                   static_cast<std::streamsize>(buffer.size()));
                                          const auto got = in->gcount();
                                          if (got <= 0)
                                              return false;
                                          return sink.write(buffer.data(), static_cast<std::size_t>(got));
                                      });
    });
    const auto refuse = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        response.set_content("Method Not Allowed: this server is read-only", "text/plain");
    };
    m_server->Post(anyPath, refuse);
    m_server->Put(anyPath, refuse);
    m_server->Patch(anyPath, refuse);
    m_server->Delete(anyPath, refuse);
    m_server->Options(anyPath, refuse);
    if (m_log != nullptr) {
        m_requestLog = std::make_unique<RequestLog>(*m_log);
        m_server->set_logger(
            [log = m_requestLog.get()](const httplib::Request& request, const httplib::Response& response) {
                // The target is the client's bytes as sent: an operator's terminal must not run them.
                log->add(terminalLine(request.method + ' ' + request.target) + ' ' +
                         std::to_string(response.status));
            });
    }

    m_port = port == 0 ? m_server->bind_to_any_port(bindAddress)
                       : (m_server->bind_to_port(bindAddress, port) ? port : -1);
    if (m_port <= 0) {
        m_server.reset();
        m_requestLog.reset();
        throw RuntimeError("serve: cannot listen on " + hostForUrl(bindAddress) + ":" + std::to_string(port));
    }
    m_address = bindAddress;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return m_port;
}

void SiteServer::stop() {
    if (!m_server)
        return;
    // stop() before the listener has started would be lost, so wait for it briefly.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
    m_requestLog.reset();
}

std::string SiteServer::url() const {
    return "http://" + hostForUrl(m_address) + ":" + std::to_string(m_port) + "/";
}

} // namespace patchmere
