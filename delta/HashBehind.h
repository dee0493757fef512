#pragma once

#include "delta/BlocksBehind.h"
#include "delta/ChunkHashes.h"

#include <span>

namespace patchmere {

/// BLAKE2b-256 of bytes that arrive piece by piece, computed on a thread of its own a block
/// behind: on a file of hundreds of MiB the hash costs as much as everything else put together.
class HashBehind {
public:
    /// Throws RuntimeError when libsodium cannot start.
    HashBehind() = default;

    /// Adds the next bytes (copied: the caller may reuse them at once).
    void update(std::span<const std::uint8_t> bytes) { m_blocks.add(bytes); }
    /// The hash of everything added; call once.
    Hash256 finish() {
        m_blocks.finish();
        return m_hash.finish();
    }

private:
    Blake2b<32> m_hash;
    BlocksBehind m_blocks{[this](std::span<const std::uint8_t> bytes) { m_hash.update(bytes); }};
};

} // namespace patchmere
