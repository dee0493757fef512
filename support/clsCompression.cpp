#include "support/clsCompression.h"

#include "support/ContainerHeader.h"
#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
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

// Deflate codes at best 258 bytes in 2 bits, so no zlib stream inflates to more than 1032 times its
// length; 12 more keep the smallest work buffer.
constexpr std::int64_t maxInflateRatio = 1032;

std::int64_t inflatableLength(std::size_t sourceLength) {
    constexpr std::uint64_t most = (std::numeric_limits<std::int64_t>::max() - 12) / maxInflateRatio;
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(sourceLength, most));
    return n * maxInflateRatio + 12;
}

// The work buffer for a stated size, no longer than the source can possibly inflate to nor than
// the caller's limit: a header alone never decides how much memory is taken. Results stay as the
// stated size would give them, since no stream can fill the part left out.
std::size_t decompressionBuffer(std::int64_t stated, std::size_t sourceLength, std::int64_t limit,
                                std::string_view operation, const std::filesystem::path* file) {
    if (stated > limit)
        raise(operation,
              "the stated size of " + std::to_string(stated) + " bytes is more than the limit of " +
                  std::to_string(limit),
              file);
    const std::int64_t length = bufferLength(stated, operation, file);
    return static_cast<std::size_t>(
        std::min({length, inflatableLength(sourceLength), std::max<std::int64_t>(limit, 0)}));
}

// Says why a stream gave nothing, naming a stated size that its input could never have held.
[[noreturn]] void raiseNothingInflated(std::string_view operation, std::int32_t code, std::int64_t stated,
                                       std::size_t sourceLength, const std::filesystem::path* file) {
    std::string problem =
        "range error: the stream decompresses to nothing (code " + std::to_string(code) + ")";
    if (stated + 12 > inflatableLength(sourceLength))
        problem += "; the stated size of " + std::to_string(stated) + " bytes is more than " +
                   std::to_string(sourceLength) + " input bytes can inflate to";
    raise(operation, problem, file);
}

// Memory for zlib's input and output in the file forms, and for the work buffer everywhere. It is
// not cleared: only bytes that were read or that zlib reports are ever used, and clearing a 64 MiB
// buffer costs a good part of what inflating into it does.
class Scratch {
public:
    explicit Scratch(std::size_t size)
        : m_data(std::make_unique_for_overwrite<std::uint8_t[]>(size > 0 ? size : 1)), m_size(size) {}

    std::uint8_t* data() { return m_data.get(); }
    const std::uint8_t* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    void release() {
        m_data.reset();
        m_size = 0;
    }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size;
};

struct ZlibResult {
    std::int32_t code;
    std::size_t length; // what zlib left in its length argument
};

// One compress2 call into the whole of out.
ZlibResult compressInto(Scratch& out, const std::uint8_t* source, std::size_t sourceLength,
                        std::int16_t level) {
    uLongf length = static_cast<uLongf>(out.size());
    const int code = ::compress2(out.data(), &length, source, static_cast<uLong>(sourceLength), level);
    return {code, static_cast<std::size_t>(length)};
}

// One uncompress call into the whole of out.
ZlibResult uncompressInto(Scratch& out, const std::uint8_t* source, std::size_t sourceLength) {
    uLongf length = static_cast<uLongf>(out.size());
    const int code = ::uncompress(out.data(), &length, source, static_cast<uLong>(sourceLength));
    return {code, static_cast<std::size_t>(length)};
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

    // Fills size bytes; where the file ends early (it shrank since its length was taken) the rest
    // is zero, as if the file had been that long.
    void read(std::uint8_t* buffer, std::size_t size, std::string_view operation) {
        const std::size_t got = std::fread(buffer, 1, size, m_file);
        if (got < size && std::ferror(m_file) != 0)
            raise(operation, "cannot read \"" + m_path.string() + "\": " + std::strerror(errno));
        std::memset(buffer + got, 0, size - got);
    }

private:
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
    std::uintmax_t m_length = 0;
};

void writeReplacing(const std::filesystem::path& path, std::string_view operation, const void* header,
                    std::size_t headerSize, const std::uint8_t* body, std::size_t bodySize) {
    ReplacementFile out(path, std::string(operation));
    out.write(header, headerSize);
    out.write(body, bodySize);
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
        Scratch data(static_cast<std::size_t>(in.length()));
        in.read(data.data(), data.size(), operation);

        Scratch stream(static_cast<std::size_t>(workLength));
        const ZlibResult result = compressInto(stream, data.data(), data.size(), CompressionLevel);
        if (result.length == 0)
            raise(operation, "range error: zlib produced no data (code " + std::to_string(result.code) + ")",
                  &FilePathIn);
        data.release();

        const auto header = ContainerHeader::encode(static_cast<std::int32_t>(in.length()));
        writeReplacing(FilePathOut, operation, header.data(), header.size(), stream.data(), result.length);
        return result.code;
    });
}

std::int32_t clsCompression::DecompressFile(const std::filesystem::path& FilePathIn,
                                            const std::filesystem::path& FilePathOut,
                                            std::int64_t MaxLength) {
    static constexpr std::string_view operation = "DecompressFile";
    return guardMemory(operation, &FilePathIn, [&] {
        InputFile in(FilePathIn, operation);
        if (in.length() == 0)
            raise(operation, "range error: the input file is empty", &FilePathIn);
        std::array<std::uint8_t, ContainerHeader::Size> header{};
        in.read(header.data(), header.size(), operation);
        const std::int32_t size = ContainerHeader::decode(header);
        const std::size_t outputLength = decompressionBuffer(size, static_cast<std::size_t>(in.length()),
                                                             MaxLength, operation, &FilePathIn);
        // The array is as long as the whole file, so the stream is followed by four zero bytes that
        // zlib is also offered; it stops at the stream's end and ignores them and anything after.
        Scratch data(static_cast<std::size_t>(in.length()));
        const std::size_t streamLength = data.size() >= header.size() ? data.size() - header.size() : 0;
        in.read(data.data(), streamLength, operation);
        std::memset(data.data() + streamLength, 0, data.size() - streamLength);

        Scratch output(outputLength);
        const ZlibResult result = uncompressInto(output, data.data(), data.size());
        if (result.length == 0)
            raiseNothingInflated(operation, result.code, size, data.size(), &FilePathIn);
        data.release();

        writeReplacing(FilePathOut, operation, nullptr, 0, output.data(), result.length);
        return result.code;
    });
}

std::int32_t clsCompression::CompressByteArray(Bytes& TheData, std::int16_t CompressionLevel) {
    static constexpr std::string_view operation = "CompressByteArray";
    return guardMemory(operation, nullptr, [&] {
        if (TheData.empty())
            raise(operation, "range error: the byte array is empty");
        Scratch stream(static_cast<std::size_t>(
            bufferLength(static_cast<std::int64_t>(TheData.size()), operation, nullptr)));
        const ZlibResult result = compressInto(stream, TheData.data(), TheData.size(), CompressionLevel);
        if (result.length == 0)
            raise(operation, "range error: zlib produced no data (code " + std::to_string(result.code) + ")");
        TheData.assign(stream.data(), stream.data() + result.length);
        return result.code;
    });
}

std::int32_t clsCompression::CompressString(std::string& Text, std::int16_t CompressionLevel) {
    static constexpr std::string_view operation = "CompressString";
    return guardMemory(operation, nullptr, [&] {
        Scratch stream(static_cast<std::size_t>(
            bufferLength(static_cast<std::int64_t>(Text.size()), operation, nullptr)));
        const ZlibResult result = compressInto(stream, bytesOf(Text), Text.size(), CompressionLevel);
        Text.assign(stream.data(), stream.data() + result.length);
        return result.code;
    });
}

std::int32_t clsCompression::DecompressByteArray(Bytes& TheData, std::int32_t OriginalSize,
                                                 std::int64_t MaxLength) {
    static constexpr std::string_view operation = "DecompressByteArray";
    return guardMemory(operation, nullptr, [&] {
        if (TheData.empty())
            raise(operation, "range error: the byte array is empty");
        Scratch output(decompressionBuffer(OriginalSize, TheData.size(), MaxLength, operation, nullptr));
        const ZlibResult result = uncompressInto(output, TheData.data(), TheData.size());
        if (result.length == 0)
            raiseNothingInflated(operation, result.code, OriginalSize, TheData.size(), nullptr);
        TheData.assign(output.data(), output.data() + result.length);
        return result.code;
    });
}

std::int32_t clsCompression::DecompressString(std::string& Text, std::int32_t OriginalSize) {
    static constexpr std::string_view operation = "DecompressString";
    return guardMemory(operation, nullptr, [&] {
        Scratch output(decompressionBuffer(OriginalSize, Text.size(), noLengthLimit, operation, nullptr));
        const ZlibResult result = uncompressInto(output, bytesOf(Text), Text.size());
        Text.assign(output.data(), output.data() + result.length);
        return result.code;
    });
}

} // namespace patchmere
