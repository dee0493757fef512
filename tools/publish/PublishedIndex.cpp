/*
 * Loads the chunk index stored next to a container and tests whether the two belong together. A
 * quick path reads only the index's top, in two steps, because the fixed header tells how long the
 * top is. The full path bounds the index's size, parses it, compares its stated sizes with the
 * given file size and the container, and then inflates the chunks in file order while hashing
 * their output. Parser and inflater errors are rewrapped on the way out so that they name the
 * index.
 */
#include "tools/publish/PublishedIndex.h"

#include "delta/ChunkIndexParser.h"
#include "delta/ChunkInflater.h"
#include "signing/Sha256.h"
#include "support/RuntimeError.h"

#include <fstream>
#include <string>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// Deflate can refer back at most 32768 bytes, so no chunk needs older output than this.
constexpr std::size_t windowSize = 32768;

[[noreturn]] void fail(const fs::path& index, const std::string& problem) {
    throw RuntimeError("the index " + index.string() + " " + problem);
}

// The first length bytes of in, or fails naming index.
std::vector<std::uint8_t> readBytes(std::ifstream& in, std::uint64_t length, const fs::path& index) {
    std::vector<std::uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    // A short read sets the fail bit, and a stream that never opened already has it, so one test
    // covers both.
    if (!in)
        fail(index, "is cut short: it ends within its first " + std::to_string(length) + " bytes");
    return bytes;
}

std::uint64_t lengthOf(const fs::path& path, const char* what) {
    std::error_code error;
    const auto length = fs::file_size(path, error);
    if (error)
        throw RuntimeError("cannot read the " + std::string(what) + " " + path.string() + ": " +
                           error.message());
    return length;
}

template <typename Parse> auto parsed(const fs::path& index, Parse parse) {
    try {
        return parse();
    } catch (const RuntimeError& error) {
        fail(index, std::string("is malformed: ") + error.what());
    }
}

// The last windowSize bytes of the file so far, kept in a buffer trimmed now and then.
class Window {
public:
    void add(const std::vector<std::uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        // Trimming waits for 131072 bytes and then keeps the last 32768, so bytes are moved to the
        // front at most once per 98304 added.
        if (m_bytes.size() >= 4 * windowSize)
            m_bytes.erase(m_bytes.begin(), m_bytes.end() - windowSize);
    }
    // May return more than windowSize bytes, or fewer early in the file. The next add can
    // invalidate the span.
    std::span<const std::uint8_t> bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

fs::path indexPathOf(const fs::path& container) {
    fs::path index = container;
    index += ".idx";
    return index;
}

void checkIndexDescribes(const ChunkIndexTop& top, const fs::path& container, std::uint64_t fileSize) {
    const fs::path index = indexPathOf(container);
    if (top.fileSize != fileSize)
        fail(index, "describes a file of " + std::to_string(top.fileSize) + " bytes, the manifest lists " +
                        std::to_string(fileSize));
    if (const auto length = lengthOf(container, "container"); top.containerSize != length)
        fail(index, "describes a container of " + std::to_string(top.containerSize) + " bytes, " +
                        container.filename().string() + " has " + std::to_string(length));
}

std::optional<PublishedIndexTop> readPublishedIndexTop(const fs::path& container) {
    const fs::path index = indexPathOf(container);
    std::error_code error;
    if (!fs::exists(index, error))
        return std::nullopt;
    std::ifstream in(index, std::ios::binary);
    if (!in)
        fail(index, "cannot be opened");
    PublishedIndexTop result;
    result.bytes = readBytes(in, chunkIndexLayout::headerSize, index);
    // The header alone gives the top's length. The subtraction below is unsigned and relies on
    // that length being at least headerSize.
    const std::uint64_t topLength = parsed(index, [&] { return chunkIndexTopLength(result.bytes); });
    const auto rest = readBytes(in, topLength - chunkIndexLayout::headerSize, index);
    result.bytes.insert(result.bytes.end(), rest.begin(), rest.end());
    result.top = parsed(index, [&] { return parseChunkIndexTop(result.bytes); });
    return result;
}

void checkPublishedIndex(const fs::path& container, std::uint64_t fileSize) {
    const fs::path index = indexPathOf(container);
    // A chunk holds at least a byte and costs 12 bytes of records, a group at least one chunk.
    const std::uint64_t largest =
        chunkIndexLayout::headerSize +
        (chunkIndexLayout::groupEntrySize + chunkIndexLayout::chunkRecordSize) * fileSize;
    // Tested before the whole index is read, because that read allocates a buffer of the file's
    // full length.
    if (const auto length = lengthOf(index, "index"); length > largest)
        fail(index, "is " + std::to_string(length) + " bytes, more than any index of a file of " +
                        std::to_string(fileSize) + " bytes");
    std::ifstream indexIn(index, std::ios::binary);
    const ChunkIndex whole =
        parsed(index, [&] { return parseChunkIndex(readBytes(indexIn, lengthOf(index, "index"), index)); });
    checkIndexDescribes(whole.top, container, fileSize);

    std::ifstream in(container, std::ios::binary);
    // Chunks are read back to back from here, so one seek is enough. offset only serves the error
    // message: after chunks of 100 and 50 compressed bytes, chunk 2 is reported at
    // firstChunkOffset + 150.
    in.seekg(static_cast<std::streamoff>(chunkIndexLayout::firstChunkOffset));
    ChunkInflater inflater;
    Sha256 fileHash;
    Window window;
    std::uint64_t offset = chunkIndexLayout::firstChunkOffset;
    for (std::size_t i = 0; i < whole.chunks.size(); ++i) {
        const ChunkRecord& record = whole.chunks[i];
        std::vector<std::uint8_t> compressed(record.compressedLength);
        in.read(reinterpret_cast<char*>(compressed.data()), static_cast<std::streamsize>(compressed.size()));
        try {
            if (!in)
                throw RuntimeError("the container ends before it");
            const auto bytes = inflater.inflate(compressed, window.bytes(), record);
            fileHash.update(bytes);
            // Added only after inflating: while a chunk is inflated, the window must end exactly
            // where that chunk's output begins.
            window.add(bytes);
        } catch (const RuntimeError& error) {
            fail(index, "does not match the container at chunk " + std::to_string(i) + " (container offset " +
                            std::to_string(offset) + "): " + error.what());
        }
        offset += record.compressedLength;
    }
    // The chunks were checked one by one; this ties their joined output, in order, to the hash in
    // the index's top.
    if (fileHash.finish() != whole.top.fileHash)
        fail(index, "gives a file hash that the container's chunks do not have");
}

} // namespace patchmere
