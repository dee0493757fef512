#pragma once

#include "delta/ChunkHashes.h"

#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace patchmere {

/// BLAKE2b-256 of bytes that arrive piece by piece, computed on a thread of its own a block
/// behind, so that the caller's reading, inflating and writing go on meanwhile: on a file of
/// hundreds of MiB the hash costs as much as everything else put together.
class HashBehind {
public:
    /// Throws RuntimeError when libsodium cannot start.
    HashBehind();
    ~HashBehind();
    HashBehind(const HashBehind&) = delete;
    HashBehind& operator=(const HashBehind&) = delete;

    /// Adds the next bytes (copied: the caller may reuse them at once).
    void update(std::span<const std::uint8_t> bytes);
    /// The hash of everything added; call once.
    Hash256 finish();

private:
    void handOver();
    void run();

    Blake2b<32> m_hash;
    std::vector<std::uint8_t> m_filling; ///< the caller's block
    std::vector<std::uint8_t> m_hashing; ///< the thread's block, while m_blockWaiting
    bool m_blockWaiting = false;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

} // namespace patchmere
