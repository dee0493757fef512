#include "delta/ChunkedDeflate.h"

#include "delta/ChunkCutter.h"
#include "delta/ChunkIndexWriter.h"
#include "delta/DeltaError.h"
#include "delta/InputFile.h"
#include "delta/SegmentDeflate.h"
#include "signing/Sha256.h"
#include "support/ContainerHeader.h"
#include "support/ReplacementFile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace patchmere {

namespace {

constexpr const char* operation = "chunked compression";
// Segments of about 1 MiB: large enough that starting a stream per segment costs nothing
// measurable, small enough that the threads' segments in flight stay a few MiB.
constexpr std::size_t segmentTarget = std::size_t{1} << 20;
constexpr std::size_t windowSize = 32768;
constexpr std::size_t readSize = std::size_t{1} << 20;

// The two bytes deflateInit would write for this level: 32 KiB window, no dictionary, the level's
// class in FLEVEL, and the check bits.
std::array<std::uint8_t, 2> zlibHeader(int level) {
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = 0x78u << 8 | levelClass << 6;
    header += 31 - header % 31;
    return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

// The last 32 KiB of the file up to the end of segment, from its dictionary and its data.
std::vector<std::uint8_t> windowAfter(const Segment& segment) {
    std::vector<std::uint8_t> window;
    const std::size_t fromData = std::min(segment.data.size(), windowSize);
    const std::size_t fromDictionary = std::min(segment.dictionary.size(), windowSize - fromData);
    window.insert(window.end(), segment.dictionary.end() - static_cast<std::ptrdiff_t>(fromDictionary),
                  segment.dictionary.end());
    window.insert(window.end(), segment.data.end() - static_cast<std::ptrdiff_t>(fromData),
                  segment.data.end());
    return window;
}

// How many more segments may be compressed at once. A mutex and a condition variable rather than
// std::counting_semaphore, whose GCC 12 implementation can miss a wake-up and wait for ever: a
// build hung so, now and then, under wine.
class CompressingSlots {
public:
    explicit CompressingSlots(unsigned count) : m_free(count) {}

    void acquire() {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [&] { return m_free > 0; });
        --m_free;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            ++m_free;
        }
        m_freed.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    unsigned m_free;
};

// Writes segments in file order as they come back from the threads compressing them, and keeps
// what the index and the zlib trailer need.
class ContainerAssembler {
public:
    ContainerAssembler(ReplacementFile& out, int level, unsigned threads)
        : m_out(out), m_level(level), m_threads(std::max(threads, 1u)),
          m_compressing(m_threads) {}

    void submit(Segment segment) {
        if (m_threads == 1) {
            append(deflateSegment(segment, m_level));
            return;
        }
        // Twice as many segments as threads may wait, so that reading, cutting and hashing the
        // file go on while the threads compress; the slots keep the compressing to m_threads
        // segments at a time.
        if (m_pending.size() >= 2 * m_threads) {
            append(m_pending.front().get());
            m_pending.pop_front();
        }
        m_pending.push_back(std::async(std::launch::async, [this, segment = std::move(segment)] {
            m_compressing.acquire();
            const SlotRelease release{m_compressing};
            return deflateSegment(segment, m_level);
        }));
    }

    void finish() {
        for (auto& pending : m_pending)
            append(pending.get());
        m_pending.clear();
    }

    std::vector<ChunkRecord>& records() { return m_records; }
    std::uint32_t adler32() const { return m_adler; }
    std::uint64_t deflateLength() const { return m_deflateLength; }

private:
    struct SlotRelease {
        CompressingSlots& slots;
        ~SlotRelease() { slots.release(); }
    };

    void append(const DeflatedSegment& segment) {
        m_out.write(segment.deflate.data(), segment.deflate.size());
        m_records.insert(m_records.end(), segment.records.begin(), segment.records.end());
        m_adler = static_cast<std::uint32_t>(
            adler32_combine(m_adler, segment.adler32, static_cast<z_off_t>(segment.length)));
        m_deflateLength += segment.deflate.size();
    }

    ReplacementFile& m_out;
    int m_level;
    unsigned m_threads;
    CompressingSlots m_compressing;
    // After the slots: destroying the futures waits for their threads, which use them.
    std::deque<std::future<DeflatedSegment>> m_pending;
    std::vector<ChunkRecord> m_records;
    std::uint32_t m_adler = 1; // Adler-32 of nothing
    std::uint64_t m_deflateLength = 0;
};

// Gathers the file's chunks, as the cutter finds them, into segments of about segmentTarget bytes
// and hands each to the assembler.
class SegmentCollector {
public:
    SegmentCollector(const ChunkParameters& parameters, ContainerAssembler& assembler)
        : m_cutter(parameters), m_assembler(assembler) {}

    // The next piece of the file; endsFile when nothing follows it.
    void add(std::span<const std::uint8_t> piece, bool endsFile) {
        std::size_t consumed = 0;
        m_cutter.feed(
            piece,
            [&](std::span<const std::uint8_t> part) {
                m_segment.data.insert(m_segment.data.end(), part.begin(), part.end());
                consumed += part.size();
            },
            [&] {
                endChunk();
                // The last segment is the one that ends the stream: never close one at the file's end.
                if (m_segment.data.size() >= segmentTarget && !(endsFile && consumed == piece.size()))
                    submitSegment();
            });
    }

    // Hands over the last segment, with the chunk the end of the file cut.
    void finish() {
        if (m_segment.data.size() > m_chunkStart)
            endChunk();
        m_segment.endsFile = true;
        m_assembler.submit(std::move(m_segment));
    }

private:
    void endChunk() {
        m_segment.chunkLengths.push_back(static_cast<std::uint32_t>(m_segment.data.size() - m_chunkStart));
        m_chunkStart = m_segment.data.size();
    }

    void submitSegment() {
        Segment next;
        next.dictionary = windowAfter(m_segment);
        m_assembler.submit(std::exchange(m_segment, std::move(next)));
        m_chunkStart = 0;
    }

    ChunkCutter m_cutter;
    ContainerAssembler& m_assembler;
    Segment m_segment;
    std::size_t m_chunkStart = 0; // in m_segment.data
};

} // namespace

ChunkIndex writeChunkedContainer(const std::filesystem::path& source, const std::filesystem::path& target,
                                 const ChunkedDeflateOptions& options) {
    checkChunkParameters(options.parameters);
    if (options.parameters.maxChunk > largestWritableChunk)
        throw DeltaError(std::string(operation) + ": chunks of up to " +
                         std::to_string(options.parameters.maxChunk) + " bytes could compress to more than " +
                         "a chunk record can state; at most " + std::to_string(largestWritableChunk));
    if (options.level < 0 || options.level > 9)
        throw DeltaError(std::string(operation) + ": level " + std::to_string(options.level) +
                         " is not 0 .. 9");

    InputFile in(source, operation);
    const std::uint64_t fileSize = in.size();
    if (fileSize == 0)
        in.fail("an empty file cannot be cut into chunks");
    if (fileSize > 0x7fffffff)
        in.fail("holds " + std::to_string(fileSize) + " bytes, more than a container's 2147483647");

    ReplacementFile out(target, operation);
    const auto sizeHeader = ContainerHeader::encode(static_cast<std::int32_t>(fileSize));
    out.write(sizeHeader.data(), sizeHeader.size());
    const auto header = zlibHeader(options.level);
    out.write(header.data(), header.size());

    ContainerAssembler assembler(out, options.level, options.threads);
    SegmentCollector segments(options.parameters, assembler);
    Sha256 fileHasher;
    std::uint64_t total = 0;
    std::vector<std::uint8_t> buffer(readSize);
    for (std::size_t got; (got = in.read(buffer)) > 0;) {
        total += got;
        if (total > fileSize)
            in.fail("changed while it was read: it grew past " + std::to_string(fileSize) + " bytes");
        const auto piece = std::span(buffer).first(got);
        fileHasher.update(piece);
        segments.add(piece, total == fileSize);
    }
    if (total != fileSize)
        in.fail("changed while it was read: " + std::to_string(total) + " bytes, not " +
                std::to_string(fileSize));
    segments.finish();
    assembler.finish();

    const std::uint32_t adler = assembler.adler32();
    const std::array<std::uint8_t, 4> trailer{
        static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
        static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    out.write(trailer.data(), trailer.size());
    const std::uint64_t containerSize =
        chunkIndexLayout::firstChunkOffset + assembler.deflateLength() + chunkIndexLayout::trailerSize;
    ChunkIndex index = buildChunkIndex(options.parameters, fileSize, containerSize, fileHasher.finish(),
                                       std::move(assembler.records()));
    out.commit();
    return index;
}

} // namespace patchmere
