#pragma once

#include "update/Outcome.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace patchmere {

/// Where the body of a transfer goes while it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    /// Takes the next body bytes. A Failure stops the transfer and becomes its outcome.
    virtual std::optional<Failure> take(const std::uint8_t* data, std::size_t size) = 0;
    /// The transfer ended without fault: judges the body as a whole and puts it in place for
    /// whoever waits for it. A Failure is the transfer's outcome.
    virtual std::optional<Failure> finish() = 0;
};

} // namespace patchmere
