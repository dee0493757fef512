/*
 * Inflates a zlib stream that the caller pushes in, handing the output on in pieces of at most 128
 * KiB. zlib's state stays in State between calls of feed, so the input may be cut anywhere.
 * Afterwards ended() and inflated() tell the caller whether the stream was complete and how long
 * it was.
 */
#include "update/InflateStream.h"

#include "support/RuntimeError.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace patchmere {

namespace {

// Inflated bytes are handed on in pieces of this size, so memory stays the same whatever the
// file's size.
constexpr std::size_t outputPiece = 128 * 1024;

} // namespace

struct InflateStream::State {
    z_stream z{};
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(outputPiece);
};

InflateStream::InflateStream() : m_state(std::make_unique<State>()) {
    if (inflateInit(&m_state->z) != Z_OK)
        throw RuntimeError("zlib cannot start inflating");
}

InflateStream::~InflateStream() {
    inflateEnd(&m_state->z);
}

std::optional<Failure> InflateStream::feed(std::span<const std::uint8_t> bytes, const Output& output) {
    z_stream& z = m_state->z;
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    while (z.avail_in > 0 && !m_ended) {
        z.next_out = m_state->out.data();
        z.avail_out = static_cast<uInt>(m_state->out.size());
        const int code = inflate(&z, Z_NO_FLUSH);
        // A stream that asks for a preset dictionary is refused here too.
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
            return Failure::refused("the stream is corrupt (zlib code " + std::to_string(code) + ")");
        const std::size_t produced = m_state->out.size() - z.avail_out;
        // Counted before the callback runs, so inflated() already includes the piece it is given.
        m_inflated += produced;
        if (auto stop = output({m_state->out.data(), produced}))
            return stop;
        // Z_BUF_ERROR without output means no progress is possible; leaving the loop keeps it from
        // spinning.
        if (code == Z_STREAM_END)
            m_ended = true;
        else if (code == Z_BUF_ERROR && produced == 0)
            break;
    }
    return std::nullopt;
}

} // namespace patchmere
