#pragma once

#include "delta/BlocksBehind.h"
#include "delta/ChunkHashes.h"
#include "signing/Sha256.h"

#include <span>

namespace patchmere {

/// SHA-256 of bytes that arrive piece by piece (a file hash), computed on a thread of its own a
/// block behind: on a file of hundreds of MiB the hash costs as much as writing it.
class HashBehind {
public:
    /// Throws RuntimeError when the system cannot hash.
    HashBehind() = default;

    /// Adds the next bytes (copied: the caller may reuse them at once).
    void update(std::span<const std::uint8_t> bytes) { m_blocks.add(bytes); }
    /// The hash of everything added; call once.
    Hash256 finish() {
        m_blocks.finish();
        return m_hash.finish();
    }

private:
    Sha256 m_hash;
    BlocksBehind m_blocks{[this](std::span<const std::uint8_t> bytes) { m_hash.update(bytes); }};
};

} // namespace patchmere
