#include "delta/BlocksBehind.h"

#include <algorithm>

namespace patchmere {

namespace {

// Large enough that handing a block over costs nothing next to working on it, small enough that
// the two blocks stay a small part of an install's memory.
constexpr std::size_t blockSize = std::size_t{4} << 20;

} // namespace

BlocksBehind::BlocksBehind(Work work) : m_work(std::move(work)), m_thread([this] { run(); }) {
    m_filling.reserve(blockSize);
    m_working.reserve(blockSize);
}

BlocksBehind::~BlocksBehind() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BlocksBehind::add(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t room = blockSize - m_filling.size();
        const std::size_t taken = std::min(room, bytes.size());
        m_filling.insert(m_filling.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        if (m_filling.size() == blockSize)
            handOver();
    }
}

void BlocksBehind::finish() {
    if (!m_filling.empty())
        handOver();
    std::unique_lock lock(m_mutex);
    waitForThread(lock);
}

// Waits for the thread to be done with the previous block, then gives it this one.
void BlocksBehind::handOver() {
    {
        std::unique_lock lock(m_mutex);
        waitForThread(lock);
        std::swap(m_filling, m_working);
        m_blockWaiting = true;
    }
    m_changed.notify_all();
    m_filling.clear();
}

void BlocksBehind::waitForThread(std::unique_lock<std::mutex>& lock) {
    m_changed.wait(lock, [&] { return !m_blockWaiting; });
    if (m_failed)
        std::rethrow_exception(m_failed);
}

void BlocksBehind::run() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || m_blockWaiting; });
            if (!m_blockWaiting)
                return;
        }
        // The block is the thread's alone until it says it is done; after a failure the rest is
        // only waved through, for the caller to hear of it.
        std::exception_ptr failed;
        if (!m_failed) {
            try {
                m_work(m_working);
            } catch (...) {
                failed = std::current_exception();
            }
        }
        {
            std::lock_guard lock(m_mutex);
            if (failed)
                m_failed = failed;
            m_blockWaiting = false;
        }
        m_changed.notify_all();
    }
}

} // namespace patchmere
