#pragma once

#include <cstdint>
#include <string>

namespace patchmere {

/// Where a launcher remembers, per site, the largest publication sequence number it accepted, so a
/// valid but older signed file replayed later is refused.
class SequenceStore {
public:
    virtual ~SequenceStore() = default;
    /// The number remembered for site; 0 when none is.
    virtual std::uint64_t lastAccepted(const std::string& site) = 0;
    /// Remembers sequence for site. Throws RuntimeError when it cannot be stored.
    virtual void remember(const std::string& site, std::uint64_t sequence) = 0;
};

} // namespace patchmere
