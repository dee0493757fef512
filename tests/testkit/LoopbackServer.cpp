#include "testkit/LoopbackServer.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace patchmere::testkit {

namespace {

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
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request.path);
        }
        const Fault fault = takeFault(request.path);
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
        auto body = std::make_shared<std::string>(readWhole(file));
        switch (fault) {
        case Fault::OneByteShort:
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
            response.set_content_provider(body->size(), "application/octet-stream",
                                          [body](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0)
                                                  sink.write(body->data(), body->size() / 2);
                                              return offset == 0; // then drop the connection
                                          });
            return;
        case Fault::Stall:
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
        default:
            break;
        }
        response.set_content(*body, "application/octet-stream");
    });

    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the loopback test server cannot bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    // stop() before the listener has started would be lost, so wait for it briefly.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_server->stop();
    m_thread.join();
}

std::string LoopbackServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string LoopbackServer::url(const std::string& urlPath) const { return "http://" + hostAndPort() + urlPath; }

void LoopbackServer::setFault(const std::string& urlPath, Fault fault) {
    std::lock_guard lock(m_mutex);
    m_faults[urlPath] = {fault, -1};
}

void LoopbackServer::setFaultTimes(const std::string& urlPath, Fault fault, int times) {
    std::lock_guard lock(m_mutex);
    m_faults[urlPath] = {fault, times};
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
    if (found->second.remaining > 0)
        --found->second.remaining;
    return found->second.fault;
}

std::vector<std::string> LoopbackServer::requests() const {
    std::lock_guard lock(m_mutex);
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
