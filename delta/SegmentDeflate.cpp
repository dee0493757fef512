/*
 * Compresses one segment into raw deflate that joins directly onto its neighbours' output, and
 * records each chunk's hash and lengths on the way. One zlib stream runs through the chunks in
 * order and is flushed after each. The stream and the buffers are local to the call, so segments
 * can be compressed on several threads at once.
 */
#include "delta/SegmentDeflate.h"

#include "delta/DeltaError.h"
#include "delta/Incompressible.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>

namespace patchmere {

namespace {

struct DeflateEnd {
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

void check(int code, const char* step) {
    if (code != Z_OK)
        throw DeltaError(std::string("chunked compression: ") + step + " failed (zlib code " +
                         std::to_string(code) + ")");
}

} // namespace

DeflatedSegment deflateSegment(const Segment& segment, int level) {
    z_stream stream{};
    // Raw deflate (no zlib header): the container's one header is written before the first segment.
    check(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), "deflateInit2");
    // Takes ownership only once deflateInit2 has succeeded; from here on, a throw still releases
    // zlib's state.
    const std::unique_ptr<z_stream, DeflateEnd> owner(&stream);
    // Lets matches reach back into the bytes before this segment; the file's first segment has
    // none.
    if (!segment.dictionary.empty())
        check(deflateSetDictionary(&stream, segment.dictionary.data(),
                                   static_cast<uInt>(segment.dictionary.size())),
              "deflateSetDictionary");

    DeflatedSegment result;
    result.length = segment.data.size();
    result.records.reserve(segment.chunkLengths.size());
    // Room for the whole segment at once as a rule; the loop below grows it when a chunk needs more.
    result.deflate.resize(deflateBound(&stream, static_cast<uLong>(segment.data.size())) +
                          16 * segment.chunkLengths.size());
    std::size_t used = 0;
    std::size_t offset = 0;
    int levelInUse = level;
    for (std::size_t i = 0; i < segment.chunkLengths.size(); ++i) {
        const auto chunk = std::span(segment.data).subspan(offset, segment.chunkLengths[i]);
        offset += chunk.size();
        // Every chunk starts on a flushed block, so switching levels between chunks costs nothing;
        // the choice depends on the chunk alone, so the container does not depend on the threads.
        const int chunkLevel = level > 0 && looksIncompressible(chunk) ? 0 : level;
        // At level 6, chunks that are compressible, incompressible and compressible again use
        // levels 6, 0, 6, which takes two switches.
        if (chunkLevel != levelInUse) {
            if (result.deflate.size() - used < 1024)
                result.deflate.resize(result.deflate.size() + 65536);
            stream.next_out = result.deflate.data() + used;
            stream.avail_out = static_cast<uInt>(result.deflate.size() - used);
            check(deflateParams(&stream, chunkLevel, Z_DEFAULT_STRATEGY), "deflateParams");
            used = result.deflate.size() - stream.avail_out;
            levelInUse = chunkLevel;
        }
        const bool lastOfFile = segment.endsFile && i + 1 == segment.chunkLengths.size();
        // Z_SYNC_FLUSH ends the chunk on a byte boundary but leaves the stream open, so the next
        // chunk or segment can follow. Only the file's last chunk may end the stream.
        const int flush = lastOfFile ? Z_FINISH : Z_SYNC_FLUSH;
        const std::size_t start = used;
        stream.next_in = const_cast<Bytef*>(chunk.data());
        stream.avail_in = static_cast<uInt>(chunk.size());
        int code = Z_OK;
        // A full buffer may mean that zlib holds more output, so a flush repeats until room is
        // left over, and a finish until Z_STREAM_END. The output pointer is set again on each pass
        // because resize can move the buffer.
        do {
            if (result.deflate.size() - used < 1024)
                result.deflate.resize(result.deflate.size() + std::max<std::size_t>(chunk.size(), 65536));
            stream.next_out = result.deflate.data() + used;
            stream.avail_out = static_cast<uInt>(result.deflate.size() - used);
            code = deflate(&stream, flush);
            used = result.deflate.size() - stream.avail_out;
            if (code != Z_OK && code != Z_STREAM_END)
                check(code, "deflate");
        } while (lastOfFile ? code != Z_STREAM_END : stream.avail_out == 0);

        const std::size_t compressed = used - start;
        // Has to precede the 16-bit cast below, which would turn 65536 into 0.
        if (compressed > largestChunk)
            throw DeltaError("chunked compression: a chunk of " + std::to_string(chunk.size()) +
                             " bytes compresses to " + std::to_string(compressed) +
                             ", more than the 65535 a chunk record can state");
        result.records.push_back({chunkHash(chunk), static_cast<std::uint16_t>(chunk.size()),
                                  static_cast<std::uint16_t>(compressed)});
    }
    // Drops the spare room, since the assembler writes and counts the whole vector.
    result.deflate.resize(used);
    // Covers the uncompressed bytes and starts from Adler-32's initial value, 1, as
    // adler32_combine expects of each part.
    result.adler32 = static_cast<std::uint32_t>(
        adler32_z(adler32(0, nullptr, 0), segment.data.data(), segment.data.size()));
    return result;
}

} // namespace patchmere
