#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace patchmere {

/// A piece of a file as read, with the offsets in it where chunks end.
struct ReadBlock {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> chunkEnds;
    bool last = false; ///< nothing follows
};

/// Hands blocks from a reading thread to a hashing one and back for reuse, at most `blocks` of
/// them at once, so memory stays fixed and no block is allocated twice.
class BlockPipe {
public:
    explicit BlockPipe(std::size_t blocks) : m_blocks(blocks) {}

    /// A block to fill: a used one when there is one, else a new one while fewer than `blocks`
    /// exist; otherwise waits. Nothing once stopped.
    std::optional<ReadBlock> emptyBlock() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || !m_free.empty() || m_made < m_blocks; });
        if (m_stopped)
            return std::nullopt;
        if (m_free.empty()) {
            ++m_made;
            return ReadBlock{};
        }
        ReadBlock block = std::move(m_free.front());
        m_free.pop_front();
        return block;
    }

    void push(ReadBlock block) {
        {
            std::lock_guard lock(m_mutex);
            m_full.push_back(std::move(block));
        }
        m_changed.notify_all();
    }

    /// The next filled block, in the order pushed; nothing once stopped.
    std::optional<ReadBlock> pop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || !m_full.empty(); });
        if (m_stopped)
            return std::nullopt;
        ReadBlock block = std::move(m_full.front());
        m_full.pop_front();
        return block;
    }

    void recycle(ReadBlock block) {
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(block));
        }
        m_changed.notify_all();
    }

    /// Either side gives up: every wait ends.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

private:
    const std::size_t m_blocks;
    std::size_t m_made = 0;
    bool m_stopped = false;
    std::deque<ReadBlock> m_full;
    std::deque<ReadBlock> m_free;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace patchmere
