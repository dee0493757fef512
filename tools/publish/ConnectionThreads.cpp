#include "tools/publish/ConnectionThreads.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace patchmere {

ConnectionThreads::ConnectionThreads(std::size_t limit) : m_limit(std::max<std::size_t>(1, limit)) {}

ConnectionThreads::~ConnectionThreads() {
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> fn) {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_running < m_limit; });
        ++m_running;
    }
    auto run = [this, fn = std::move(fn)] {
        fn();
        // Notified under the lock: once it is released, shutdown() may return and destroy this.
        std::lock_guard lock(m_mutex);
        --m_running;
        m_changed.notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        // Out of threads: the connection still has to be answered (and its socket closed).
        run();
    }
}

void ConnectionThreads::shutdown() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_running == 0; });
}

} // namespace patchmere
