#include "delta/HashBehind.h"

#include <algorithm>

namespace patchmere {

namespace {

// Large enough that handing a block over costs nothing next to hashing it, small enough that
// the two blocks stay a small part of an install's memory.
constexpr std::size_t blockSize = std::size_t{4} << 20;

} // namespace

HashBehind::HashBehind() : m_thread([this] { run(); }) {
    m_filling.reserve(blockSize);
    m_hashing.reserve(blockSize);
}

HashBehind::~HashBehind() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void HashBehind::update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t room = blockSize - m_filling.size();
        const std::size_t taken = std::min(room, bytes.size());
        m_filling.insert(m_filling.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        if (m_filling.size() == blockSize)
            handOver();
    }
}

Hash256 HashBehind::finish() {
    if (!m_filling.empty())
        handOver();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_blockWaiting; });
    return m_hash.finish();
}

// Waits for the thread to be done with the previous block, then gives it this one.
void HashBehind::handOver() {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_blockWaiting; });
        std::swap(m_filling, m_hashing);
        m_blockWaiting = true;
    }
    m_changed.notify_all();
    m_filling.clear();
}

void HashBehind::run() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || m_blockWaiting; });
            if (!m_blockWaiting)
                return;
        }
        // The block is the thread's alone until it says it is done.
        m_hash.update(m_hashing);
        {
            std::lock_guard lock(m_mutex);
            m_blockWaiting = false;
        }
        m_changed.notify_all();
    }
}

} // namespace patchmere
