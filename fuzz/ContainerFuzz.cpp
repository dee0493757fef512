// The .zlib container decoders on any bytes. clsCompression takes memory only for what the input
// can inflate to (libFuzzer's allocation limit catches a header that decides it), a container whose
// stream inflates to exactly the size its header states decodes to that many bytes with Z_OK,
// whatever decodes with Z_OK is the whole stream, and the byte-array form agrees with the file
// form. The install's streaming decoder, told the header as the entry's Size, installs a file only
// when it holds exactly that many bytes of the whole stream, and otherwise leaves nothing behind.
#include "FuzzSupport.h"

#include "support/RuntimeError.h"
#include "support/clsCompression.h"
#include "update/ContainerInflater.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace patchmere;

namespace {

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
void checkStreamingInstall(const std::uint8_t* data, std::size_t size, std::int32_t stated,
                           const Inflated& reference) {
    namespace fs = std::filesystem;
    const fs::path folder = fuzz::scratchFolder() / "install";
    fs::remove_all(folder);
    fs::create_directories(folder);
    FileEntry entry;
    entry.Name = "file.bin";
    entry.Size = stated;
    entry.CompressedSize = static_cast<std::int32_t>(size);
    bool installed = false;
    try {
        ContainerInflater inflater(folder, folder / entry.Name, entry);
        bool going = true;
        for (std::size_t at = 0; going && at < size;) {
            const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] % 61);
            going = inflater.write(data + at, piece);
            at += piece;
        }
        if (inflater.finish()) {
            inflater.commit();
            installed = true;
        }
    } catch (const RuntimeError&) {
        fuzz::require(stated <= 0, "the streaming decoder refuses only by returning false, or an empty Size");
    }
    if (installed) {
        fuzz::require(static_cast<std::int64_t>(fs::file_size(folder / entry.Name)) == stated,
                      "an installed container's length equals its header");
        fuzz::require(reference.complete && readAll(folder / entry.Name) == reference.bytes,
                      "an installed container holds its whole stream");
    }
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder))
        ++left;
    fuzz::require(left == (installed ? 1u : 0u), "a refused container leaves nothing behind");
}

std::int32_t statedSize(const std::uint8_t* data) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 4)
        checkStreamingInstall(data, size, statedSize(data), referenceInflate(data + 4, size - 4));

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
