#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
}

namespace patchmere::testkit {

/// A real HTTP server on 127.0.0.1 and an ephemeral port, serving the files under a folder, with
/// faults switched on per path. Started by the constructor, stopped by the destructor.
class LoopbackServer {
public:
    enum class Fault {
        None,
        NotFound,    ///< 404
        ServerError, ///< 500 with an HTML error page as body
        CutMidBody,  ///< announces the whole length, sends half, then drops the connection
        OneByteShort,
        OneByteLong,
        Empty, ///< 200 with an empty body
        Stall, ///< sends the headers and the first byte, then nothing until stallSeconds pass
        Hesitate, ///< sends the headers and the first byte, waits hesitateMilliseconds, then the rest
        IgnoresRanges,       ///< answers a request for part of the file with 200 and all of it
        CutRangeAnswers,     ///< a request for part of the file gets half of it, then the connection drops
        CorruptRangeAnswers, ///< a request for part of the file gets it with one byte changed
        Endless, ///< sends the file, then more bytes for as long as the client reads them
    };

    explicit LoopbackServer(std::filesystem::path root);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    /// "127.0.0.1:<port>".
    std::string hostAndPort() const;
    /// "http://127.0.0.1:<port>" followed by urlPath (which starts with "/").
    std::string url(const std::string& urlPath) const;
    const std::filesystem::path& root() const { return m_root; }

    /// Applies fault to every later request of urlPath (decoded, as "/update/a b.zlib").
    void setFault(const std::string& urlPath, Fault fault);
    /// Applies fault to the next `times` requests of urlPath only, then serves it normally.
    void setFaultTimes(const std::string& urlPath, Fault fault, int times);
    void setStallSeconds(int seconds);
    void setHesitateMilliseconds(int milliseconds);
    /// Sends every later body through one link of this many bytes a second that all responses
    /// share, in pieces of 512 bytes; 0 lifts the limit.
    void setLinkBytesPerSecond(long bytesPerSecond);
    /// Holds every later response of urlPath back for milliseconds before it starts.
    void setDelay(const std::string& urlPath, int milliseconds);

    /// Most requests that were being answered at the same moment so far.
    int maxConcurrentRequests() const;
    /// Body bytes handed to the connection for urlPath by Fault::Endless responses.
    std::size_t endlessBytesSent(const std::string& urlPath) const;

    /// Body bytes answered for urlPath so far (whole files and parts alike), and for every path.
    std::uint64_t bytesServed(const std::string& urlPath) const;
    std::uint64_t bytesServed() const;
    /// How many requests for urlPath asked for a part of it.
    int rangeRequests(const std::string& urlPath) const;

    /// Decoded paths of every request so far, in order.
    std::vector<std::string> requests() const;
    int hits(const std::string& urlPath) const;

private:
    struct FaultRule {
        Fault fault = Fault::None;
        int remaining = -1; ///< -1: for ever
    };
    Fault takeFault(const std::string& urlPath);
    void count(const std::string& urlPath, std::uint64_t bytes);
    static std::size_t partLength(const httplib::Request& request, std::size_t size);
    /// Waits for the shared link to have carried `bytes` more; false when the server stops.
    bool waitForLink(std::size_t bytes);

    std::filesystem::path m_root;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    int m_stallSeconds = 30;
    int m_hesitateMilliseconds = 3000;
    long m_linkBytesPerSecond = 0;
    std::chrono::steady_clock::time_point m_linkFreeAt{};

    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    std::map<std::string, FaultRule> m_faults;
    std::map<std::string, int> m_delays;
    std::map<std::string, std::size_t> m_endlessBytes;
    std::map<std::string, std::uint64_t> m_bytesServed;
    std::map<std::string, int> m_rangeRequests;
    std::vector<std::string> m_requests;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
};

} // namespace patchmere::testkit
