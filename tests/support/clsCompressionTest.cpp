#include "support/clsCompression.h"

#include "support/RuntimeError.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using Bytes = clsCompression::Bytes;

// Runs action, expects a RuntimeError whose text names the operation, the file and the problem.
void expectRuntimeError(const std::function<void()>& action, const std::string& operation,
                        const std::string& file, const std::string& problem) {
    try {
        action();
        ADD_FAILURE() << "expected a RuntimeError from " << operation;
    } catch (const RuntimeError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(operation), std::string::npos) << text;
        EXPECT_NE(text.find(file), std::string::npos) << text;
        EXPECT_NE(text.find(problem), std::string::npos) << text;
    }
}

// Half repetitive text, half noise, in alternating blocks: compressible but not trivially.
std::string mixedData(std::size_t size, unsigned seed = 1) {
    std::mt19937 random(seed);
    static const std::string phrase = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::string data;
    data.reserve(size);
    while (data.size() < size) {
        const std::size_t block = std::min<std::size_t>(size - data.size(), 1 + random() % 3000);
        if (random() % 2 == 0) {
            for (std::size_t i = 0; i < block; ++i)
                data.push_back(phrase[(data.size() + i) % phrase.size()]);
        } else {
            for (std::size_t i = 0; i < block; ++i)
                data.push_back(static_cast<char>(random()));
        }
    }
    return data;
}

std::string zlibStream(const std::string& data, int level) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string stream(length, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                        reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), level),
              Z_OK);
    stream.resize(length);
    return stream;
}

std::string sizeHeader(std::int32_t size) {
    const auto value = static_cast<std::uint32_t>(size);
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i)
        header[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return header;
}

std::vector<fs::path> folderEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Names each row of a parameterised table after its name field.
struct RowNameGenerator {
    template <typename Info> std::string operator()(const Info& row) const { return row.param.name; }
};
constexpr RowNameGenerator rowName;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// --- Work-buffer length ---

struct BufferRow {
    std::int64_t n;
    std::int32_t expected;
};

TEST(workBufferLength, FollowsTheFormulaWithTiesToEven) {
    const BufferRow rows[] = {
        {0, 12},
        {1, 13},
        {50, 62},
        {100, 113},
        {150, 164},
        {250, 264},
        {1000, 1022},
        {4096, 4149},
        {-11, 1},
        {-12, 0}, // -0.12 rounds to zero
        {2126221421, 2147483647},
    };
    for (const auto& row : rows)
        EXPECT_EQ(workBufferLength(row.n), row.expected) << "n = " << row.n;
}

TEST(workBufferLength, RejectsLengthsOutsideTheSignedRange) {
    expectRuntimeError([] { workBufferLength(2126221422); }, "workBufferLength", "2126221422", "overflow");
    expectRuntimeError([] { workBufferLength(std::int64_t{1} << 40); }, "workBufferLength", "", "overflow");
    expectRuntimeError([] { workBufferLength(-13); }, "workBufferLength", "-13", "range error");
    expectRuntimeError([] { workBufferLength(-2147483648LL); }, "workBufferLength", "", "range error");
}

// --- The .zlib container ---

struct RoundTripRow {
    const char* name;
    std::size_t size;
    std::int16_t level;
};

class ContainerRoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(ContainerRoundTrip, GivesBackTheFileByteForByte) {
    const RoundTripRow row = GetParam();
    testkit::TempDir dir;
    const std::string original = mixedData(row.size, static_cast<unsigned>(row.size));
    testkit::writeFile(dir / "file.bin", original);
    clsCompression compressor;

    ASSERT_EQ(compressor.CompressFile(dir / "file.bin", dir / "file.bin.zlib", row.level), Z_OK);
    const std::string container = testkit::readFile(dir / "file.bin.zlib");
    // Exactly the size header followed by what compress2 makes of the file at that level.
    EXPECT_EQ(container.substr(0, 4), sizeHeader(static_cast<std::int32_t>(row.size)));
    EXPECT_TRUE(container.substr(4) == zlibStream(original, row.level)) << "stream differs from compress2's";

    ASSERT_EQ(compressor.DecompressFile(dir / "file.bin.zlib", dir / "copy.bin"), Z_OK);
    EXPECT_TRUE(testkit::readFile(dir / "copy.bin") == original) << "content differs after the round trip";
    EXPECT_TRUE(fs::exists(dir / "file.bin.zlib")) << "the container is the caller's to delete";
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<fs::path>{"copy.bin", "file.bin", "file.bin.zlib"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ContainerRoundTrip,
                         ::testing::Values(RoundTripRow{"OneByte", 1, 9}, RoundTripRow{"Bytes63", 63, 6},
                                           RoundTripRow{"Bytes64", 64, 0}, RoundTripRow{"Bytes65", 65, 1},
                                           RoundTripRow{"FourKiB", 4096, Z_DEFAULT_COMPRESSION},
                                           RoundTripRow{"OneMiBStored", 1 << 20, 0},
                                           RoundTripRow{"OneMiB", 1 << 20, 9},
                                           RoundTripRow{"SixteenMiB", 16 << 20, 1}),
                         rowName);

struct ContainerRow {
    const char* name;
    std::int32_t statedSize; // header value; the real content is 10000 bytes
    std::string trailer;     // bytes appended after the stream
    std::int32_t expectedCode;
    std::size_t expectedLength; // bytes of the real content expected in the output
};

class ContainerVariant : public ::testing::TestWithParam<ContainerRow> {};

TEST_P(ContainerVariant, DecompressesWhatTheWorkBufferHolds) {
    const ContainerRow row = GetParam();
    testkit::TempDir dir;
    const std::string original = mixedData(10000);
    testkit::writeFile(dir / "in.zlib", sizeHeader(row.statedSize) + zlibStream(original, 9) + row.trailer);

    clsCompression compressor;
    EXPECT_EQ(compressor.DecompressFile(dir / "in.zlib", dir / "out"), row.expectedCode);
    EXPECT_TRUE(testkit::readFile(dir / "out") == original.substr(0, row.expectedLength));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ContainerVariant,
    ::testing::Values(ContainerRow{"Exact", 10000, "", Z_OK, 10000},
                      ContainerRow{"OverStated", 1000000, "", Z_OK, 10000},
                      // Memory is taken for what 10000 bytes of stream can inflate to, not for 2 GiB.
                      ContainerRow{"ClaimsTwoGiB", 2126221421, "", Z_OK, 10000},
                      // The output stops at the work-buffer length for the stated size.
                      ContainerRow{"UnderStated", 5000, "", Z_BUF_ERROR, 5062},
                      ContainerRow{"UnderStatedByOne", 9888, "", Z_BUF_ERROR, 9999},
                      ContainerRow{"NegativeButInRange", -1, "", Z_BUF_ERROR, 11},
                      ContainerRow{"TrailingBytes", 10000,
                                   std::string("garbage after the stream\x78\x9c", 26), Z_OK, 10000},
                      ContainerRow{"TrailingBytesUnderStated", 5000, "\x01\x02\x03", Z_BUF_ERROR, 5062}),
    rowName);

std::string textLines(std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += "line " + std::to_string(text.size() * 7919 % 1000) + " of a text file\n";
    return text;
}

std::string withDamagedTrailer(std::string stream) {
    stream.back() = static_cast<char>(stream.back() ^ 0x55);
    return stream;
}

struct CorruptRow {
    const char* name;
    std::string stream;
    std::string expectedOutput;
};

class CorruptStream : public ::testing::TestWithParam<CorruptRow> {};

TEST_P(CorruptStream, GivesDataErrorAndStillWritesWhatZlibProduced) {
    const CorruptRow& row = GetParam();
    testkit::TempDir dir;
    testkit::writeFile(dir / "in.zlib", sizeHeader(100000) + row.stream);

    clsCompression compressor;
    EXPECT_EQ(compressor.DecompressFile(dir / "in.zlib", dir / "out"), Z_DATA_ERROR);
    EXPECT_TRUE(testkit::readFile(dir / "out") == row.expectedOutput);
}

INSTANTIATE_TEST_SUITE_P(Damage, CorruptStream,
                         ::testing::Values(
                             // Every byte comes out, but the checksum does not match.
                             CorruptRow{"Adler32Trailer", withDamagedTrailer(zlibStream(textLines(50000), 6)),
                                        textLines(50000)},
                             // A stored block holding "hello", then a block of the reserved type 3.
                             CorruptRow{"InvalidBlockAfterData",
                                        std::string("\x78\x01\x00\x05\x00\xfa\xffhello\x07", 13), "hello"}),
                         rowName);

struct RefusedRow {
    const char* name;
    std::string input;   // content of the input file
    bool compress;       // CompressFile, else DecompressFile
    const char* problem; // expected in the error text
};

class RefusedInput : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedInput, RaisesAndLeavesTheExistingOutputUntouched) {
    const RefusedRow row = GetParam();
    testkit::TempDir dir;
    testkit::writeFile(dir / "in", row.input);
    testkit::writeFile(dir / "out", "the previous, good content");
    clsCompression compressor;

    expectRuntimeError(
        [&] {
            if (row.compress)
                compressor.CompressFile(dir / "in", dir / "out", 6);
            else
                compressor.DecompressFile(dir / "in", dir / "out");
        },
        row.compress ? "CompressFile" : "DecompressFile", (dir / "in").string(), row.problem);
    EXPECT_EQ(testkit::readFile(dir / "out"), "the previous, good content");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<fs::path>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInput,
    ::testing::Values(
        RefusedRow{"EmptyFileToCompress", "", true, "range error"},
        RefusedRow{"EmptyContainer", "", false, "range error"},
        RefusedRow{"StreamOfAnEmptyFile", sizeHeader(0) + zlibStream("", 9), false, "range error"},
        RefusedRow{"BrokenStreamHeader", sizeHeader(100) + "\xff\xff\xff\xff\xff\xff", false, "range error"},
        RefusedRow{"ShorterThanItsHeader", "\x10\x00", false, "range error"},
        RefusedRow{"NegativeSize", sizeHeader(-13) + zlibStream("abc", 9), false, "range error"},
        RefusedRow{"FiveBytesClaimingTwoGiB", sizeHeader(2126221421) + "\x78", false,
                   "the stated size of 2126221421 bytes is more than 5 input bytes can inflate to"}),
    rowName);

TEST(clsCompressionFile, MissingInputNamesTheOperationAndTheFile) {
    testkit::TempDir dir;
    clsCompression compressor;
    expectRuntimeError([&] { compressor.CompressFile(dir / "absent", dir / "out", 6); }, "CompressFile",
                       (dir / "absent").string(), "cannot read");
    expectRuntimeError([&] { compressor.DecompressFile(dir / "absent.zlib", dir / "out"); }, "DecompressFile",
                       (dir / "absent.zlib").string(), "cannot read");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(clsCompressionFile, ReplacesAnExistingLongerOutputWholly) {
    testkit::TempDir dir;
    testkit::writeFile(dir / "in", "short");
    testkit::writeFile(dir / "out", std::string(100000, 'x'));
    clsCompression compressor;
    ASSERT_EQ(compressor.CompressFile(dir / "in", dir / "in.zlib", 6), Z_OK);
    ASSERT_EQ(compressor.DecompressFile(dir / "in.zlib", dir / "out"), Z_OK);
    EXPECT_EQ(testkit::readFile(dir / "out"), "short");
}

TEST(clsCompressionFile, OutputThatCannotBeReplacedRaisesAndLeavesNoTemporaryFile) {
    testkit::TempDir dir;
    testkit::writeFile(dir / "in", mixedData(5000));
    testkit::writeFile(dir / "out" / "keep", "inside a folder that stands where the output should go");
    clsCompression compressor;
    ASSERT_EQ(compressor.CompressFile(dir / "in", dir / "in.zlib", 6), Z_OK);

    expectRuntimeError([&] { compressor.CompressFile(dir / "in", dir / "out", 6); }, "CompressFile",
                       (dir / "out").string(), "cannot replace");
    expectRuntimeError([&] { compressor.DecompressFile(dir / "in.zlib", dir / "out"); }, "DecompressFile",
                       (dir / "out").string(), "cannot replace");
    expectRuntimeError([&] { compressor.DecompressFile(dir / "in.zlib", dir / "missing" / "out"); },
                       "DecompressFile", (dir / "missing" / "out").string(), "cannot open for writing");

    EXPECT_EQ(testkit::readFile(dir / "out" / "keep"),
              "inside a folder that stands where the output should go");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<fs::path>{"in", "in.zlib", "out"}));
}

#ifndef _WIN32
// Caps the size of any file this process writes, so a write is cut off midway (EFBIG) even for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = SIG_DFL;
};
#endif

TEST(clsCompressionFile, InterruptedWriteLeavesTheOldOutputWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no per-process file size limit that would cut a write off midway";
#else
    testkit::TempDir dir;
    const std::string large = mixedData(1 << 20);
    testkit::writeFile(dir / "large", large);
    testkit::writeFile(dir / "out", "the previous, good content");
    clsCompression compressor;
    ASSERT_EQ(compressor.CompressFile(dir / "large", dir / "large.zlib", 1), Z_OK);
    {
        const FileSizeLimit limit(64 * 1024);
        expectRuntimeError([&] { compressor.DecompressFile(dir / "large.zlib", dir / "out"); },
                           "DecompressFile", (dir / "out").string(), "cannot write");
        expectRuntimeError([&] { compressor.CompressFile(dir / "large", dir / "out", 0); }, "CompressFile",
                           (dir / "out").string(), "cannot write");
    }
    EXPECT_EQ(testkit::readFile(dir / "out"), "the previous, good content");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<fs::path>{"large", "large.zlib", "out"}));
#endif
}

struct LimitRow {
    const char* name;
    std::int32_t statedSize;    // the real content is 10000 bytes
    std::int64_t maxLength;     // the caller's limit
    std::int32_t expectedCode;  // unused when refused
    std::size_t expectedLength; // 0: refused before decompressing
};

class DecompressionLimit : public ::testing::TestWithParam<LimitRow> {};

TEST_P(DecompressionLimit, FileAndByteArrayNeverGoPastTheCallersLimit) {
    const LimitRow row = GetParam();
    const std::string original = mixedData(10000);
    const std::string stream = zlibStream(original, 9);
    testkit::TempDir dir;
    testkit::writeFile(dir / "in.zlib", sizeHeader(row.statedSize) + stream);
    testkit::writeFile(dir / "out", "the previous, good content");
    clsCompression compressor;
    Bytes data = bytesOf(stream);

    if (row.expectedLength == 0) {
        expectRuntimeError([&] { compressor.DecompressFile(dir / "in.zlib", dir / "out", row.maxLength); },
                           "DecompressFile", (dir / "in.zlib").string(), "more than the limit");
        EXPECT_EQ(testkit::readFile(dir / "out"), "the previous, good content");
        expectRuntimeError([&] { compressor.DecompressByteArray(data, row.statedSize, row.maxLength); },
                           "DecompressByteArray", "", "more than the limit");
        EXPECT_TRUE(data == bytesOf(stream));
        return;
    }
    EXPECT_EQ(compressor.DecompressFile(dir / "in.zlib", dir / "out", row.maxLength), row.expectedCode);
    EXPECT_TRUE(testkit::readFile(dir / "out") == original.substr(0, row.expectedLength));
    EXPECT_EQ(compressor.DecompressByteArray(data, row.statedSize, row.maxLength), row.expectedCode);
    EXPECT_TRUE(textOf(data) == original.substr(0, row.expectedLength));
}

INSTANTIATE_TEST_SUITE_P(Limits, DecompressionLimit,
                         ::testing::Values(LimitRow{"ExactlyTheLimit", 10000, 10000, Z_OK, 10000},
                                           LimitRow{"StatedOverTheLimit", 10001, 10000, 0, 0},
                                           LimitRow{"StatedTwoGiB", 2126221421, 10000, 0, 0},
                                           // The work buffer for 9990 (10102) is cut to the limit.
                                           LimitRow{"StreamLongerThanTheLimit", 9990, 9995, Z_BUF_ERROR,
                                                    9995},
                                           LimitRow{"LimitAboveTheContent", 9990, 20000, Z_OK, 10000}),
                         rowName);

// --- Byte arrays ---

TEST(clsCompressionByteArray, RoundTripAndWorkBufferLimits) {
    clsCompression compressor;
    const std::string original = mixedData(20000);
    Bytes data = bytesOf(original);
    ASSERT_EQ(compressor.CompressByteArray(data, 6), Z_OK);
    EXPECT_TRUE(textOf(data) == zlibStream(original, 6));
    const Bytes stream = data;

    ASSERT_EQ(compressor.DecompressByteArray(data, 20000), Z_OK);
    EXPECT_TRUE(textOf(data) == original);

    data = stream;
    EXPECT_EQ(compressor.DecompressByteArray(data, 1 << 24), Z_OK) << "OriginalSize only sizes the buffer";
    EXPECT_TRUE(textOf(data) == original);

    data = stream;
    EXPECT_EQ(compressor.DecompressByteArray(data, 100), Z_BUF_ERROR);
    EXPECT_TRUE(textOf(data) == original.substr(0, 113)) << "the first work-buffer-length bytes";

    data = stream;
    expectRuntimeError([&] { compressor.DecompressByteArray(data, 2126221422); }, "DecompressByteArray", "",
                       "overflow");
    expectRuntimeError([&] { compressor.DecompressByteArray(data, -13); }, "DecompressByteArray", "",
                       "range error");
    EXPECT_EQ(data, stream);
}

TEST(clsCompressionByteArray, EmptyInputsAndResultsRaiseAndKeepTheData) {
    clsCompression compressor;
    Bytes empty;
    expectRuntimeError([&] { compressor.CompressByteArray(empty, 6); }, "CompressByteArray", "",
                       "range error");
    expectRuntimeError([&] { compressor.DecompressByteArray(empty, 100); }, "DecompressByteArray", "",
                       "range error");
    EXPECT_TRUE(empty.empty());

    // compress2 refuses level 10 before producing anything, which leaves no result at all.
    Bytes data = bytesOf("some data");
    expectRuntimeError([&] { compressor.CompressByteArray(data, 10); }, "CompressByteArray", "",
                       "range error");
    EXPECT_EQ(data, bytesOf("some data"));

    Bytes garbage = bytesOf("not a zlib stream");
    expectRuntimeError([&] { compressor.DecompressByteArray(garbage, 100); }, "DecompressByteArray", "",
                       "range error");
    EXPECT_EQ(garbage, bytesOf("not a zlib stream"));

    Bytes claim = bytesOf("\x78");
    expectRuntimeError([&] { compressor.DecompressByteArray(claim, 2126221421); }, "DecompressByteArray", "",
                       "2126221421 bytes is more than 1 input bytes can inflate to");
}

// --- Texts ---

TEST(clsCompressionString, RoundTripOfEveryByteValue) {
    clsCompression compressor;
    std::string original;
    for (int repeat = 0; repeat < 20; ++repeat)
        for (int value = 0; value < 256; ++value)
            original.push_back(static_cast<char>(value));
    std::string text = original;
    ASSERT_EQ(compressor.CompressString(text, 9), Z_OK);
    EXPECT_TRUE(text == zlibStream(original, 9));
    ASSERT_EQ(compressor.DecompressString(text, static_cast<std::int32_t>(original.size())), Z_OK);
    EXPECT_TRUE(text == original);
}

struct StringRow {
    const char* name;
    bool compress; // CompressString with argument as the level, else DecompressString with it as size
    std::int32_t argument;
    std::string input;
    std::int32_t expectedCode;
    std::string expected;
};

class StringForms : public ::testing::TestWithParam<StringRow> {};

TEST_P(StringForms, ReturnTheCodeAndWhatZlibProduced) {
    const StringRow& row = GetParam();
    clsCompression compressor;
    std::string text = row.input;
    const std::int32_t code = row.compress
                                  ? compressor.CompressString(text, static_cast<std::int16_t>(row.argument))
                                  : compressor.DecompressString(text, row.argument);
    EXPECT_EQ(code, row.expectedCode);
    EXPECT_EQ(text, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringForms,
    ::testing::Values(StringRow{"EmptyTextCompresses", true, 6, "", Z_OK, zlibStream("", 6)},
                      StringRow{"EmptyStreamDecompressesToEmptyText", false, 0, zlibStream("", 6), Z_OK, ""},
                      StringRow{"BadLevelGivesStreamError", true, 10, "some text", Z_STREAM_ERROR, ""},
                      StringRow{"SmallBufferGivesTheFirstBytes", false, 1,
                                zlibStream(std::string(100, 'z'), 6), Z_BUF_ERROR, std::string(13, 'z')},
                      StringRow{"GarbageGivesDataError", false, 100, "not a zlib stream", Z_DATA_ERROR, ""}),
    rowName);

} // namespace
} // namespace patchmere
