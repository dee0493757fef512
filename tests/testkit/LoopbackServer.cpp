#include "testkit/LoopbackServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace patchmere::testkit {

namespace {

// Looks at whole path components: /a/../b counts as escaping even though it would end up inside
// the root, while a file named a..b does not.
bool escapesRoot(const std::string& urlPath) {
    std::filesystem::path relative(urlPath);
    for (const auto& part : relative)
        if (part == "..")
            return true;
    return false;
}

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

LoopbackServer::LoopbackServer(std::filesystem::path root)
    : m_root(std::move(root)), m_server(std::make_unique<httplib::Server>()) {
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        int delay = 0;
        {
            // Recorded before the delay and the fault are applied, so requests that end in an
            // error or a dropped connection are in the list too.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request.path);
            m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
            if (auto found = m_delays.find(request.path); found != m_delays.end())
                delay = found->second;
        }
        // Counted until the handler returns; a streamed body may still be going out after that.
        struct InFlight {
            LoopbackServer* server;
            ~InFlight() {
                std::lock_guard lock(server->m_mutex);
                --server->m_inFlight;
            }
        } inFlight{this};
        if (delay > 0) {
            // Waiting on the condition instead of sleeping releases m_mutex for other requests and
            // lets the destructor end a long delay at once.
            std::unique_lock lock(m_mutex);
            m_stopping.wait_for(lock, std::chrono::milliseconds(delay), [this] { return m_stopped; });
        }
        // takeFault locks m_mutex itself, so no lock may be held here. It runs before the file is
        // looked up, so a request for a missing file also uses up one of a limited number of
        // faults.
        const Fault fault = takeFault(request.path);
        // The leading slash is dropped because appending an absolute path would replace m_root
        // instead of extending it.
        const auto file = m_root / request.path.substr(1);
        if (fault == Fault::NotFound || escapesRoot(request.path) || !std::filesystem::is_regular_file(file)) {
            response.status = 404;
            response.set_content("<html><body>404 Not Found</body></html>", "text/html");
            return;
        }
        if (fault == Fault::ServerError) {
            response.status = 500;
            response.set_content("<html><body>500 Internal Server Error</body></html>", "text/html");
            return;
        }
        // Content providers run after this handler has returned, so they share ownership of the
        // body and copy the path; a reference to either local data or the request would dangle.
        auto body = std::make_shared<std::string>(readWhole(file));
        const bool partAsked = !request.ranges.empty();
        if (partAsked) {
            std::lock_guard lock(m_mutex);
            ++m_rangeRequests[request.path];
        }
        if (fault == Fault::IgnoresRanges) {
            count(request.path, body->size());
            // A chunked answer is the one httplib leaves whole whatever the request asked for.
            response.status = 200;
            response.set_chunked_content_provider("application/octet-stream",
                                                  [body](size_t offset, httplib::DataSink& sink) {
                                                      // The first call has offset 0 and sends the whole
                                                      // body; the next finds offset at its end and
                                                      // finishes the chunked answer.
                                                      if (offset < body->size())
                                                          sink.write(body->data() + offset, body->size() - offset);
                                                      else
                                                          sink.done();
                                                      return true;
                                                  });
            return;
        }
        if (partAsked && (fault == Fault::CutRangeAnswers || fault == Fault::CorruptRangeAnswers)) {
            const auto [first, last] = request.ranges.front();
            const std::size_t from = first < 0 ? 0 : static_cast<std::size_t>(first);
            const std::size_t to = last < 0 ? body->size() - 1 : std::min(body->size() - 1, static_cast<std::size_t>(last));
            // Flips one bit in the middle of the part asked for: bytes 100 to 199 get byte 149
            // changed. The length stays right, so only a check of the content can notice. The
            // ordinary answer below then sends it.
            if (fault == Fault::CorruptRangeAnswers) {
                (*body)[(from + to) / 2] = static_cast<char>((*body)[(from + to) / 2] ^ 0x20);
            } else {
                // Given the full size, httplib works out the part's headers itself and starts the
                // provider at from. For bytes 100 to 199 the client is promised 100 bytes and gets
                // the 50 from 100 to 149 before the connection drops, which leaves it a partial
                // download to resume.
                response.set_content_provider(body->size(), "application/octet-stream",
                                              [this, body, from, to, path = request.path](size_t offset, size_t,
                                                                                           httplib::DataSink& sink) {
                                                  if (offset != from)
                                                      return false;
                                                  const std::size_t half = (to - from + 1) / 2;
                                                  count(path, half);
                                                  sink.write(body->data() + from, half);
                                                  return false; // then drop the connection
                                              });
                return;
            }
        }
        switch (fault) {
        case Fault::OneByteShort:
            // This fault and the next two change the body before its length is announced, so the
            // transfer itself looks complete and only the size or content is wrong.
            if (!body->empty())
                body->pop_back();
            break;
        case Fault::OneByteLong:
            body->push_back('\x5a');
            break;
        case Fault::Empty:
            body->clear();
            break;
        case Fault::CutMidBody:
            // Announces the full length but sends half: of 1000 bytes, 500 go out, and the next
            // call, at offset 500, returns false.
            response.set_content_provider(body->size(), "application/octet-stream",
                                          [body](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0)
                                                  sink.write(body->data(), body->size() / 2);
                                              return offset == 0; // then drop the connection
                                          });
            return;
        case Fault::Endless:
            response.set_chunked_content_provider(
                "application/octet-stream", [this, body, path = request.path](size_t, httplib::DataSink& sink) {
                    // The first piece is the real file; once bytes have been counted for this
                    // path, 64 KiB of filler follows each time. The count is kept per path, so a
                    // later request for the same path starts with filler.
                    std::string piece = *body;
                    {
                        std::lock_guard lock(m_mutex);
                        if (m_stopped)
                            return false;
                        if (m_endlessBytes[path] > 0)
                            piece.assign(64 * 1024, 'x');
                    }
                    // Written without the lock, since a client that reads slowly can block the
                    // write and would hold up other requests.
                    if (!sink.write(piece.data(), piece.size()))
                        return false;
                    std::lock_guard lock(m_mutex);
                    m_endlessBytes[path] += piece.size();
                    return true;
                });
            return;
        case Fault::Stall:
            // One byte more than the file is announced, so that even a one-byte file still owes a
            // byte after the first and the client is left waiting.
            response.set_content_provider(
                body->size() + 1, "application/octet-stream",
                [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        sink.write("x", 1);
                        return true;
                    }
                    std::unique_lock lock(m_mutex);
                    m_stopping.wait_for(lock, std::chrono::seconds(m_stallSeconds), [this] { return m_stopped; });
                    return false;
                });
            return;
        case Fault::Hesitate:
            response.set_content_provider(
                body->size(), "application/octet-stream", [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset == 0)
                        return sink.write(body->data(), 1);
                    {
                        std::unique_lock lock(m_mutex);
                        // True means the server is stopping, and the connection is dropped; false
                        // means the pause ran out, and the rest follows.
                        if (m_stopping.wait_for(lock, std::chrono::milliseconds(m_hesitateMilliseconds),
                                                [this] { return m_stopped; }))
                            return false;
                    }
                    return sink.write(body->data() + 1, body->size() - 1);
                });
            return;
        default:
            break;
        }
        bool throttled = false;
        {
            std::lock_guard lock(m_mutex);
            throttled = m_linkBytesPerSecond > 0;
        }
        // Counted when the answer is prepared, not as bytes leave. The lock above is already
        // released, because count takes it again.
        count(request.path, partAsked ? static_cast<std::uint64_t>(partLength(request, body->size())) : body->size());
        if (throttled) {
            response.set_content_provider(
                body->size(), "application/octet-stream", [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                    const std::size_t piece = std::min<std::size_t>(512, body->size() - offset);
                    return waitForLink(piece) && sink.write(body->data() + offset, piece);
                });
            return;
        }
        response.set_content(*body, "application/octet-stream");
    });

    // Enough workers for a client that keeps 16 connections open at once.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(24); };
    // Binding comes before the thread starts, so the port is known when the constructor ends, and
    // a failure can throw while there is no thread to join.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the loopback test server cannot bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

// Length of the first range asked for, cut to the file. A negative first means the last bytes of
// the file, and a negative last means up to its end. With size 15, 10 to 19 gives 5, and a range
// starting at 15 gives 0.
std::size_t LoopbackServer::partLength(const httplib::Request& request, std::size_t size) {
    const auto [first, last] = request.ranges.front();
    if (first < 0)
        return std::min(size, static_cast<std::size_t>(last));
    const auto from = static_cast<std::size_t>(first);
    if (from >= size)
        return 0;
    const std::size_t to = last < 0 ? size - 1 : std::min(size - 1, static_cast<std::size_t>(last));
    return to - from + 1;
}

// Must be called without m_mutex held. Error answers and the CutMidBody, Endless, Stall and
// Hesitate faults never come here, so bytesServed leaves them out.
void LoopbackServer::count(const std::string& urlPath, std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_bytesServed[urlPath] += bytes;
}

std::uint64_t LoopbackServer::bytesServed(const std::string& urlPath) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_bytesServed.find(urlPath);
    return found == m_bytesServed.end() ? 0 : found->second;
}

std::uint64_t LoopbackServer::bytesServed() const {
    std::lock_guard lock(m_mutex);
    std::uint64_t total = 0;
    for (const auto& [path, bytes] : m_bytesServed)
        total += bytes;
    return total;
}

int LoopbackServer::rangeRequests(const std::string& urlPath) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_rangeRequests.find(urlPath);
    return found == m_rangeRequests.end() ? 0 : found->second;
}

LoopbackServer::~LoopbackServer() {
    {
        // Set under the lock, so a handler cannot check m_stopped, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    // stop() before the listener has started would be lost, so wait for it briefly.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_server->stop();
    // The handlers use this object's members, so the listener must have finished before those are
    // destroyed.
    m_thread.join();
}

std::string LoopbackServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string LoopbackServer::url(const std::string& urlPath) const { return "http://" + hostAndPort() + urlPath; }

void LoopbackServer::setFault(const std::string& urlPath, Fault fault) {
    std::lock_guard lock(m_mutex);
    // A count of -1 never runs down, so the fault lasts until it is set anew.
    m_faults[urlPath] = {fault, -1};
}

void LoopbackServer::setFaultTimes(const std::string& urlPath, Fault fault, int times) {
    std::lock_guard lock(m_mutex);
    m_faults[urlPath] = {fault, times};
}

void LoopbackServer::setDelay(const std::string& urlPath, int milliseconds) {
    std::lock_guard lock(m_mutex);
    m_delays[urlPath] = milliseconds;
}

int LoopbackServer::maxConcurrentRequests() const {
    std::lock_guard lock(m_mutex);
    return m_maxInFlight;
}

std::size_t LoopbackServer::endlessBytesSent(const std::string& urlPath) const {
    std::lock_guard lock(m_mutex);
    auto found = m_endlessBytes.find(urlPath);
    return found == m_endlessBytes.end() ? 0 : found->second;
}

void LoopbackServer::setHesitateMilliseconds(int milliseconds) {
    std::lock_guard lock(m_mutex);
    m_hesitateMilliseconds = milliseconds;
}

void LoopbackServer::setLinkBytesPerSecond(long bytesPerSecond) {
    std::lock_guard lock(m_mutex);
    m_linkBytesPerSecond = bytesPerSecond;
    // Forgets slots already booked at the old speed, so the next piece does not wait for them.
    m_linkFreeAt = std::chrono::steady_clock::now();
}

// Each piece takes its slot on the one link in turn, so responses sent at once share its speed.
bool LoopbackServer::waitForLink(std::size_t bytes) {
    std::unique_lock lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    const auto slot = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(m_linkBytesPerSecond)));
    // Books the time after the last booked slot, or from now if the link is idle. At 1024 bytes
    // per second a 512-byte piece takes half a second, so two pieces arriving together on an idle
    // link go out after 0.5 and 1 second.
    m_linkFreeAt = std::max(m_linkFreeAt, now) + slot;
    // The wait releases the lock, which lets other responses book their slots meanwhile. The
    // result is false when the server is stopping, and the caller then drops the connection.
    return !m_stopping.wait_until(lock, m_linkFreeAt, [this] { return m_stopped; });
}

void LoopbackServer::setStallSeconds(int seconds) {
    std::lock_guard lock(m_mutex);
    m_stallSeconds = seconds;
}

LoopbackServer::Fault LoopbackServer::takeFault(const std::string& urlPath) {
    std::lock_guard lock(m_mutex);
    auto found = m_faults.find(urlPath);
    if (found == m_faults.end() || found->second.remaining == 0)
        return Fault::None;
    // With a count of 2, two requests get the fault and the third finds 0 and is answered
    // normally.
    if (found->second.remaining > 0)
        --found->second.remaining;
    return found->second.fault;
}

std::vector<std::string> LoopbackServer::requests() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can go through it while further requests arrive.
    return m_requests;
}

int LoopbackServer::hits(const std::string& urlPath) const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& request : m_requests)
        count += request == urlPath ? 1 : 0;
    return count;
}

} // namespace patchmere::testkit
