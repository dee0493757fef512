/*
 * Hands log lines from calling threads to one writer thread through a bounded queue under a mutex,
 * which the writer releases while it writes, so a slow stream costs lines rather than time.
 */
#include "tools/publish/RequestLog.h"

#include <utility>

namespace patchmere {

// The thread starts here and uses the other members at once, so m_writer must stay the last one
// declared.
RequestLog::RequestLog(std::ostream& out, std::size_t capacity)
    : m_out(out), m_capacity(capacity), m_writer([this] { writeLoop(); }) {}

RequestLog::~RequestLog() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the writer cannot miss it between testing its condition and
        // going to sleep.
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void RequestLog::add(std::string line) {
    {
        std::lock_guard lock(m_mutex);
        if (m_lines.size() >= m_capacity) {
            ++m_dropped;
            return;
        }
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void RequestLog::writeLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_lines.empty() || m_dropped != 0; });
        // Reached with nothing pending only when stopping, so queued lines and the dropped count
        // are written before the thread ends.
        if (m_lines.empty() && m_dropped == 0)
            return;
        std::deque<std::string> batch;
        batch.swap(m_lines);
        const std::size_t dropped = std::exchange(m_dropped, 0);
        // The stream may block; callers must not wait behind it.
        lock.unlock();
        for (const std::string& line : batch)
            m_out << line << '\n';
        // Dropped lines came after every queued one.
        if (dropped != 0)
            m_out << "(" << dropped << " log line" << (dropped == 1 ? "" : "s")
                  << " dropped: the output did not keep up)\n";
        m_out.flush();
        lock.lock();
    }
}

} // namespace patchmere
