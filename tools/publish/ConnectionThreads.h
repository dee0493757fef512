#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace patchmere {

/// Runs every accepted connection on a thread of its own, so that a connection that idles or
/// trickles holds only itself up, never a well-behaved one queued behind it. At most `limit` run
/// at a time; beyond that, accepting waits until one ends (the server's time-outs end them).
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t limit);
    ~ConnectionThreads() override;

    /// Starts fn on a new thread, or runs it here when no thread can be made.
    void enqueue(std::function<void()> fn) override;
    /// Waits until every connection has ended.
    void shutdown() override;

private:
    std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_running = 0;
};

} // namespace patchmere
