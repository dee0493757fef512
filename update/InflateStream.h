#pragma once

#include "update/Outcome.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace patchmere {

/// One zlib stream inflated piece by piece as its bytes arrive, holding only a fixed-size output
/// buffer; bytes after the stream's end are ignored.
class InflateStream {
public:
    /// Takes each piece of output in order; a Failure stops the inflating.
    using Output = std::function<std::optional<Failure>(std::span<const std::uint8_t>)>;

    /// Throws RuntimeError when zlib cannot start.
    InflateStream();
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    /// Inflates the next bytes of the stream into output. Refused when the stream is corrupt;
    /// whatever output returned otherwise.
    std::optional<Failure> feed(std::span<const std::uint8_t> bytes, const Output& output);
    /// Whether the stream ended with a sound checksum.
    bool ended() const { return m_ended; }
    /// Bytes inflated so far.
    std::uint64_t inflated() const { return m_inflated; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_ended = false;
    std::uint64_t m_inflated = 0;
};

} // namespace patchmere
