#pragma once

#include <cstdint>
#include <string>

namespace patchmere {

/// Where a launcher remembers the largest publication sequence number it accepted for each place
/// (a site and the file published there, as publicationPlace spells it), so a valid but older
/// signed file replayed later is refused.
class SequenceStore {
public:
    virtual ~SequenceStore() = default;
    /// The number remembered for place; 0 when none is. Throws RuntimeError when a number is stored
    /// but cannot be read: forgetting it would let an older publication in again.
    virtual std::uint64_t lastAccepted(const std::string& place) = 0;
    /// Remembers sequence for place. Throws RuntimeError when it cannot be stored.
    virtual void remember(const std::string& place, std::uint64_t sequence) = 0;
};

} // namespace patchmere
