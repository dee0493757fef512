#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace patchmere {

/// Bytes that arrive piece by piece, handed in blocks of a few MiB to work done on a thread of its
/// own a block behind, so that the caller's reading and inflating go on meanwhile. The work sees
/// every byte once, in order.
class BlocksBehind {
public:
    using Work = std::function<void(std::span<const std::uint8_t>)>;

    explicit BlocksBehind(Work work);
    /// Waits for the block being worked on; what was not handed over is dropped.
    ~BlocksBehind();
    BlocksBehind(const BlocksBehind&) = delete;
    BlocksBehind& operator=(const BlocksBehind&) = delete;

    /// Adds the next bytes (copied: the caller may reuse them at once). Throws what the work threw
    /// on an earlier block.
    void add(std::span<const std::uint8_t> bytes);
    /// Waits until the work has seen every byte added. Throws what the work threw.
    void finish();

private:
    void handOver();
    void waitForThread(std::unique_lock<std::mutex>& lock);
    void run();

    Work m_work;
    std::vector<std::uint8_t> m_filling; ///< the caller's block
    std::vector<std::uint8_t> m_working; ///< the thread's block, while m_blockWaiting
    bool m_blockWaiting = false;
    bool m_stop = false;
    std::exception_ptr m_failed;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

} // namespace patchmere
