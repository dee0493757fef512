#include "support/clsCompression.h"

#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

namespace patchmere {

namespace {

[[noreturn]] void raise(std::string_view operation, std::string_view problem,
                        const std::filesystem::path* file = nullptr) {
    std::string message(operation);
    message += ": ";
    message += problem;
    if (file != nullptr)
        message += " (file \"" + file->string() + "\")";
    throw RuntimeError(message);
}

std::int32_t bufferLength(std::int64_t n, std::string_view operation, const std::filesystem::path* file) {
    // Evaluated exactly as the published containers were sized: (n * 0.01 + n) + 12 in double
    // precision, ties to even (nearbyint under the default rounding mode).
    const double rounded = std::nearbyint((static_cast<double>(n) * 0.01 + static_cast<double>(n)) + 12.0);
    if (rounded > 2147483647.0)
        raise(operation,
              "overflow: work-buffer length for " + std::to_string(n) + " bytes exceeds 2147483647", file);
    if (rounded < 0.0)
        raise(operation, "range error: negative work-buffer length for " + std::to_string(n) + " bytes",
              file);
    return static_cast<std::int32_t>(rounded);
}

// The work buffer never has zero capacity, so zlib always gets a valid pointer.
clsCompression::Bytes makeWorkBuffer(std::int32_t length) {
    clsCompression::Bytes buffer;
    buffer.reserve(length > 0 ? static_cast<std::size_t>(length) : 1U);
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

// One compress2 call into a fresh work buffer; the buffer is cut to the length zlib left.
std::int32_t compressInto(clsCompression::Bytes& out, const std::uint8_t* source, std::size_t sourceLength,
                          std::int16_t level, std::int32_t workLength) {
    out = makeWorkBuffer(workLength);
    uLongf length = static_cast<uLongf>(workLength);
    const int code = ::compress2(out.data(), &length, source, static_cast<uLong>(sourceLength), level);
    out.resize(static_cast<std::size_t>(length));
    return code;
}

// One uncompress call into a fresh work buffer; the buffer is cut to the length zlib left.
std::int32_t uncompressInto(clsCompression::Bytes& out, const std::uint8_t* source, std::size_t sourceLength,
                            std::int32_t workLength) {
    out = makeWorkBuffer(workLength);
    uLongf length = static_cast<uLongf>(workLength);
    const int code = ::uncompress(out.data(), &length, source, static_cast<uLong>(sourceLength));
    out.resize(static_cast<std::size_t>(length));
    return code;
}

const std::uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

class InputFile {
public:
    InputFile(const std::filesystem::path& path, std::string_view operation) : m_path(path) {
        std::error_code error;
        const std::uintmax_t length = std::filesystem::file_size(path, error);
        if (error)
            raise(operation, "cannot read \"" + path.string() + "\": " + error.message());
#ifdef _WIN32
        m_file = ::_wfopen(path.c_str(), L"rb");
#else
        m_file = std::fopen(path.c_str(), "rb");
#endif
        if (m_file == nullptr)
            raise(operation, "cannot read \"" + path.string() + "\": " + std::strerror(errno));
        m_length = length;
    }
    ~InputFile() {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::uintmax_t length() const {
        return m_length;
    }

    // Fills up to size bytes; a file that ended early leaves the rest of the buffer as it was.
    void read(void* buffer, std::size_t size, std::string_view operation) {
        const std::size_t got = std::fread(buffer, 1, size, m_file);
        if (got < size && std::ferror(m_file) != 0)
            raise(operation, "cannot read \"" + m_path.string() + "\": " + std::strerror(errno));
    }

private:
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
    std::uintmax_t m_length = 0;
};

void writeReplacing(const std::filesystem::path& path, std::string_view operation, const void* header,
                    std::size_t headerSize, const clsCompression::Bytes& body) {
    ReplacementFile out(path, std::string(operation));
    out.write(header, headerSize);
    out.write(body.data(), body.size());
    out.commit();
}

template <typename Action>
auto guardMemory(std::string_view operation, const std::filesystem::path* file, Action action) {
    try {
        return action();
    } catch (const std::bad_alloc&) {
        raise(operation, "out of memory", file);
    }
}

} // namespace

std::int32_t workBufferLength(std::int64_t n) {
    return bufferLength(n, "workBufferLength", nullptr);
}

std::int32_t clsCompression::CompressFile(const std::filesystem::path& FilePathIn,
                                          const std::filesystem::path& FilePathOut,
                                          std::int16_t CompressionLevel) {
    static constexpr std::string_view operation = "CompressFile";
    return guardMemory(operation, &FilePathIn, [&] {
        InputFile in(FilePathIn, operation);
        if (in.length() == 0)
            raise(operation, "range error: the input file is empty", &FilePathIn);
        // Too long for the container's size field: refuse before reading gigabytes.
        const std::int32_t workLength = bufferLength(
            static_cast<std::int64_t>(std::min<std::uintmax_t>(
                in.length(), static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max()))),
            operation, &FilePathIn);
        Bytes data(static_cast<std::size_t>(in.length()));
        in.read(data.data(), data.size(), operation);

        Bytes stream;
        const std::int32_t code =
            compressInto(stream, data.data(), data.size(), CompressionLevel, workLength);
        if (stream.empty())
            raise(operation, "range error: zlib produced no data (code " + std::to_string(code) + ")",
                  &FilePathIn);
        Bytes().swap(data);

        const auto size = static_cast<std::uint32_t>(in.length());
        const std::uint8_t header[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                        static_cast<std::uint8_t>(size >> 16),
                                        static_cast<std::uint8_t>(size >> 24)};
        writeReplacing(FilePathOut, operation, header, sizeof header, stream);
        return code;
    });
}

std::int32_t clsCompression::DecompressFile(const std::filesystem::path& FilePathIn,
                                            const std::filesystem::path& FilePathOut) {
    static constexpr std::string_view operation = "DecompressFile";
    return guardMemory(operation, &FilePathIn, [&] {
        InputFile in(FilePathIn, operation);
        if (in.length() == 0)
            raise(operation, "range error: the input file is empty", &FilePathIn);
        std::uint8_t header[4] = {0, 0, 0, 0};
        in.read(header, sizeof header, operation);
        const auto size = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
            static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24);
        // The array is as long as the whole file, so the stream is followed by four zero bytes that
        // zlib is also offered; it stops at the stream's end and ignores them and anything after.
        Bytes data(static_cast<std::size_t>(in.length()));
        const std::size_t streamLength = data.size() >= 4 ? data.size() - 4 : 0;
        in.read(data.data(), streamLength, operation);

        const std::int32_t workLength = bufferLength(size, operation, &FilePathIn);
        Bytes result;
        const std::int32_t code = uncompressInto(result, data.data(), data.size(), workLength);
        if (result.empty())
            raise(operation,
                  "range error: the stream decompresses to nothing (code " + std::to_string(code) + ")",
                  &FilePathIn);
        Bytes().swap(data);

        writeReplacing(FilePathOut, operation, nullptr, 0, result);
        return code;
    });
}

std::int32_t clsCompression::CompressByteArray(Bytes& TheData, std::int16_t CompressionLevel) {
    static constexpr std::string_view operation = "CompressByteArray";
    return guardMemory(operation, nullptr, [&] {
        if (TheData.empty())
            raise(operation, "range error: the byte array is empty");
        const std::int32_t workLength =
            bufferLength(static_cast<std::int64_t>(TheData.size()), operation, nullptr);
        Bytes stream;
        const std::int32_t code =
            compressInto(stream, TheData.data(), TheData.size(), CompressionLevel, workLength);
        if (stream.empty())
            raise(operation, "range error: zlib produced no data (code " + std::to_string(code) + ")");
        TheData.swap(stream);
        return code;
    });
}

std::int32_t clsCompression::CompressString(std::string& Text, std::int16_t CompressionLevel) {
    static constexpr std::string_view operation = "CompressString";
    return guardMemory(operation, nullptr, [&] {
        const std::int32_t workLength =
            bufferLength(static_cast<std::int64_t>(Text.size()), operation, nullptr);
        Bytes stream;
        const std::int32_t code =
            compressInto(stream, bytesOf(Text), Text.size(), CompressionLevel, workLength);
        Text.assign(stream.begin(), stream.end());
        return code;
    });
}

std::int32_t clsCompression::DecompressByteArray(Bytes& TheData, std::int32_t OriginalSize) {
    static constexpr std::string_view operation = "DecompressByteArray";
    return guardMemory(operation, nullptr, [&] {
        if (TheData.empty())
            raise(operation, "range error: the byte array is empty");
        const std::int32_t workLength = bufferLength(OriginalSize, operation, nullptr);
        Bytes result;
        const std::int32_t code = uncompressInto(result, TheData.data(), TheData.size(), workLength);
        if (result.empty())
            raise(operation,
                  "range error: the stream decompresses to nothing (code " + std::to_string(code) + ")");
        TheData.swap(result);
        return code;
    });
}

std::int32_t clsCompression::DecompressString(std::string& Text, std::int32_t OriginalSize) {
    static constexpr std::string_view operation = "DecompressString";
    return guardMemory(operation, nullptr, [&] {
        const std::int32_t workLength = bufferLength(OriginalSize, operation, nullptr);
        Bytes result;
        const std::int32_t code = uncompressInto(result, bytesOf(Text), Text.size(), workLength);
        Text.assign(result.begin(), result.end());
        return code;
    });
}

} // namespace patchmere
