#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace patchmere {

/// No limit on a decompressed length beyond what the input can inflate to.
inline constexpr std::int64_t noLengthLimit = std::numeric_limits<std::int64_t>::max();

/// zlib's one-call compression for files (the .zlib container: a signed 32-bit little-endian
/// uncompressed size, then one zlib stream), byte arrays and texts (bare streams).
/// Every operation returns zlib's code unchanged (Z_OK, Z_BUF_ERROR, ...) and replaces its output
/// even when the code is not Z_OK. Empty inputs or results of the byte-array and file forms,
/// unreadable inputs, unwritable outputs and out-of-range lengths throw RuntimeError instead,
/// leaving the data and any existing output file untouched.
/// Decompression never takes memory for more than the input can inflate to (1032 bytes per input
/// byte at most), however large the stated size; MaxLength lowers that bound further.
class clsCompression {
public:
    using Bytes = std::vector<std::uint8_t>;

    /// Writes FilePathIn as a .zlib container to FilePathOut (atomically: the old file stays whole on
    /// failure).
    std::int32_t CompressFile(const std::filesystem::path& FilePathIn,
                              const std::filesystem::path& FilePathOut, std::int16_t CompressionLevel);
    /// Unpacks the .zlib container FilePathIn into FilePathOut (atomically, as CompressFile). A header
    /// stating more than MaxLength bytes throws RuntimeError before the stream is read; at most
    /// MaxLength bytes are written (a longer stream gives Z_BUF_ERROR, as a too-small header does).
    std::int32_t DecompressFile(const std::filesystem::path& FilePathIn,
                                const std::filesystem::path& FilePathOut,
                                std::int64_t MaxLength = noLengthLimit);
    /// Replaces TheData with its bare zlib stream.
    std::int32_t CompressByteArray(Bytes& TheData, std::int16_t CompressionLevel);
    /// Replaces Text with its bare zlib stream, one character per byte.
    std::int32_t CompressString(std::string& Text, std::int16_t CompressionLevel);
    /// Replaces TheData (a bare stream) with what zlib produced into a buffer sized for OriginalSize;
    /// MaxLength as for DecompressFile.
    std::int32_t DecompressByteArray(Bytes& TheData, std::int32_t OriginalSize,
                                     std::int64_t MaxLength = noLengthLimit);
    /// Replaces Text (a bare stream) with what zlib produced into a buffer sized for OriginalSize.
    std::int32_t DecompressString(std::string& Text, std::int32_t OriginalSize);
};

/// The work-buffer length for n bytes: (n * 0.01 + n) + 12 in double precision, rounded half to
/// even. Throws RuntimeError (overflow) above 2147483647 and (range) below 0.
std::int32_t workBufferLength(std::int64_t n);

} // namespace patchmere
