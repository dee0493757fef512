/*
 * Inflates one chunk cut out of a longer deflate stream. The zlib state is reset for each chunk
 * and given the bytes before it as history, and the result is returned only when its length, the
 * input used and its hash agree with the record.
 */
#include "delta/ChunkInflater.h"

#include "delta/DeltaError.h"
#include "support/RuntimeError.h"

#include <zlib.h>

#include <string>

namespace patchmere {

namespace {

constexpr std::size_t windowSize = 32768;

std::string hexOf(const ChunkHash& hash) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : hash) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace

// make_unique zeroes the z_stream, which makes zlib use its default allocators.
ChunkInflater::ChunkInflater() : m_stream(std::make_unique<z_stream>()) {
    // Negative window bits select raw deflate, since a chunk has no zlib header of its own; 15
    // bits give a window of 32768 bytes, equal to windowSize.
    if (inflateInit2(m_stream.get(), -15) != Z_OK)
        throw RuntimeError("chunk inflation: zlib cannot start");
}

ChunkInflater::~ChunkInflater() {
    inflateEnd(m_stream.get());
}

std::vector<std::uint8_t> ChunkInflater::inflate(std::span<const std::uint8_t> compressed,
                                                 std::span<const std::uint8_t> precedingBytes,
                                                 const ChunkRecord& record) {
    const std::string name = "chunk " + hexOf(record.hash);
    auto fail = [&](const std::string& problem) {
        throw DeltaError(name + ": " + problem);
    };
    if (compressed.size() != record.compressedLength)
        fail(std::to_string(compressed.size()) + " compressed bytes given, its record says " +
             std::to_string(record.compressedLength));

    z_stream& stream = *m_stream;
    // Must come before the dictionary is set, which it would discard. It also clears what an
    // earlier chunk left behind, even one that failed.
    inflateReset(&stream);
    // Deflate refers back at most 32768 bytes: of 100000 preceding bytes the last 32768 are used,
    // of 500 all 500.
    const auto dictionary = precedingBytes.last(std::min(precedingBytes.size(), windowSize));
    if (!dictionary.empty() &&
        inflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
        fail("zlib refuses the preceding bytes as its dictionary");

    // One byte more than the record states, so a chunk that inflates to more is seen.
    std::vector<std::uint8_t> bytes(record.uncompressedLength + std::size_t{1});
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = bytes.data();
    stream.avail_out = static_cast<uInt>(bytes.size());
    // A chunk inside the stream ends with an empty stored block (Z_OK); the last one ends the
    // stream (Z_STREAM_END).
    const int code = ::inflate(&stream, Z_SYNC_FLUSH);
    if (code == Z_DATA_ERROR)
        fail(std::string("damaged deflate data (") + (stream.msg != nullptr ? stream.msg : "no detail") +
             ")");
    if (code != Z_OK && code != Z_STREAM_END)
        fail("zlib cannot inflate it (code " + std::to_string(code) + ")");
    const std::size_t produced = bytes.size() - stream.avail_out;
    // For a record of 100 bytes the buffer holds 101: filling it is reported as more than 100,
    // while 90 bytes are reported as 90.
    if (produced != record.uncompressedLength)
        fail("inflates to " + std::string(produced > record.uncompressedLength ? "more than " : "") +
             std::to_string(std::min<std::size_t>(produced, record.uncompressedLength)) +
             " bytes, its record says " + std::to_string(record.uncompressedLength));
    if (stream.avail_in != 0)
        fail(std::to_string(stream.avail_in) + " compressed bytes are left over after its end");
    // Drops the spare byte, since the hash covers the chunk alone.
    bytes.pop_back();
    if (chunkHash(bytes) != record.hash)
        fail("its bytes do not match its hash");
    return bytes;
}

} // namespace patchmere
