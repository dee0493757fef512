#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace patchmere {

/// A log that callers can add to without ever waiting on its output: lines go to a bounded queue
/// that one writer thread drains into the stream. When the stream does not keep up (a pipe that
/// nobody reads), new lines are dropped and the writer later says how many.
class RequestLog {
public:
    /// Writes to out, which must outlive the log; at most capacity lines wait at a time.
    explicit RequestLog(std::ostream& out, std::size_t capacity = 4096);
    /// Writes what is still queued, then stops the writer (this waits while the stream blocks).
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    /// Queues one line (without its line end); drops it when the queue is full. Never blocks on
    /// the stream.
    void add(std::string line);

private:
    void writeLoop();

    std::ostream& m_out;
    std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;
    std::size_t m_dropped = 0;
    bool m_stopping = false;
    std::thread m_writer;
};

} // namespace patchmere
