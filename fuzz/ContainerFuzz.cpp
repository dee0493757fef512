// The .zlib container decoders on any bytes. clsCompression takes memory only for what the input
// can inflate to (libFuzzer's allocation limit catches a header that decides it), a container whose
// stream inflates to exactly the size its header states decodes to that many bytes with Z_OK,
// whatever decodes with Z_OK is the whole stream, and the byte-array form agrees with the file
// form. The install's streaming decoder installs a file only when it holds exactly the entry's
// Size bytes of the whole stream and the header's work buffer has room for them, and otherwise
// leaves nothing behind; it is tried with the header as the Size and with the stream's real length.
#include "FuzzSupport.h"

#include "support/RuntimeError.h"
#include "support/clsCompression.h"
#include "update/ContainerInflater.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace patchmere;

namespace {

std::int32_t statedSize(const std::uint8_t* data) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
}

struct Inflated {
    bool complete = false; ///< the stream ended with a sound checksum
    std::string bytes;
};

// Streaming inflate of the whole stream, however long its output, for comparison.
Inflated referenceInflate(const std::uint8_t* data, std::size_t size) {
    Inflated result;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return result;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    char buffer[16384];
    int code = Z_OK;
    while (code == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        code = inflate(&stream, Z_NO_FLUSH);
        result.bytes.append(buffer, sizeof buffer - stream.avail_out);
        if (code == Z_BUF_ERROR && stream.avail_out != 0)
            break;
        if (code == Z_BUF_ERROR)
            code = Z_OK;
    }
    result.complete = code == Z_STREAM_END;
    inflateEnd(&stream);
    return result;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds the container to the install's decoder in pieces whose sizes come from the data itself.
// True when it installed the file.
bool streamingInstall(const std::uint8_t* data, std::size_t size, std::int32_t entrySize, const Inflated& reference) {
    namespace fs = std::filesystem;
    const fs::path folder = fuzz::scratchFolder() / "install";
    fs::remove_all(folder);
    fs::create_directories(folder);
    FileEntry entry;
    entry.Name = "file.bin";
    entry.Size = entrySize;
    entry.CompressedSize = static_cast<std::int32_t>(size);
    bool installed = false;
    {
        ContainerInflater inflater(folder, folder / entry.Name, entry, false);
        std::optional<Failure> failure;
        for (std::size_t at = 0; !failure && at < size;) {
            const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] % 61);
            failure = inflater.take(data + at, piece);
            at += piece;
        }
        if (!failure)
            failure = inflater.finish();
        if (!failure) {
            inflater.staged()->commit(ReplacementFile::Durability::SyncHere);
            installed = true;
        } else if (failure->kind == Failure::Kind::Error) {
            // Only what one-call decompression raises as an error: no work buffer, or nothing inflated.
            const std::int32_t stated = statedSize(data);
            fuzz::require(stated <= -13 || stated >= 2126221422 || (reference.complete && reference.bytes.empty()),
                          "the streaming decoder raises an error only for an unusable header or an empty file");
        }
    }
    if (installed) {
        fuzz::require(static_cast<std::int64_t>(fs::file_size(folder / entry.Name)) == entrySize,
                      "an installed container's length equals the entry's Size");
        fuzz::require(reference.complete && readAll(folder / entry.Name) == reference.bytes,
                      "an installed container holds its whole stream");
    }
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder))
        ++left;
    fuzz::require(left == (installed ? 1u : 0u), "a refused container leaves nothing behind");
    return installed;
}

void checkStreamingInstall(const std::uint8_t* data, std::size_t size, const Inflated& reference) {
    const std::int32_t stated = statedSize(data);
    streamingInstall(data, size, stated, reference);
    if (!reference.complete || reference.bytes.empty() || reference.bytes.size() > 0x7fffffffu)
        return;
    // Any header whose work buffer holds the file installs it, whatever it states.
    const auto real = static_cast<std::int32_t>(reference.bytes.size());
    bool room = false;
    try {
        room = workBufferLength(stated) >= real;
    } catch (const RuntimeError&) {
    }
    fuzz::require(streamingInstall(data, size, real, reference) == room,
                  "a sound container installs exactly when its header leaves room for the file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 4)
        checkStreamingInstall(data, size, referenceInflate(data + 4, size - 4));

    const auto container = fuzz::writeScratchFile("in.zlib", data, size);
    const auto output = fuzz::scratchFolder() / "out";
    std::filesystem::remove(output);
    clsCompression compressor;
    std::int32_t code = 0;
    try {
        code = compressor.DecompressFile(container, output);
    } catch (const RuntimeError&) {
        fuzz::require(!std::filesystem::exists(output), "a refused container writes nothing");
        return 0;
    }
    const std::string decoded = readAll(output);
    fuzz::require(size >= 4, "a container shorter than its header is refused");
    const std::int32_t stated = statedSize(data);
    fuzz::require(decoded.size() <= static_cast<std::size_t>(workBufferLength(stated)),
                  "the output fits the work buffer for the stated size");

    // The decoder offers zlib four zero bytes after the stream; the reference sees them too.
    std::vector<std::uint8_t> offered(data + 4, data + size);
    offered.insert(offered.end(), 4, 0);
    const Inflated reference = referenceInflate(offered.data(), offered.size());
    if (reference.complete && reference.bytes.size() == static_cast<std::size_t>(stated))
        fuzz::require(code == Z_OK && decoded == reference.bytes,
                      "a container decodes to exactly the length its header states");
    if (code == Z_OK)
        fuzz::require(reference.complete && decoded == reference.bytes, "Z_OK means the whole stream");

    clsCompression::Bytes stream = offered;
    const std::int32_t arrayCode = compressor.DecompressByteArray(stream, stated);
    fuzz::require(arrayCode == code && std::string(stream.begin(), stream.end()) == decoded,
                  "the byte-array form decodes as the file form does");
    return 0;
}
