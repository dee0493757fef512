/*
 * Compresses generated files into chunked containers and checks three things: the container is one
 * zlib stream, its index matches the data, and each chunk can be inflated alone. These tests run
 * over one table of sizes, levels and chunk parameters, and write their files through a shared
 * fixture. A second table holds sources and options that must be refused; there the error text,
 * the old target and the contents of the folder are checked.
 */
#include "DeltaTestData.h"

#include "delta/ChunkIndexParser.h"
#include "delta/ChunkIndexWriter.h"
#include "delta/ChunkInflater.h"
#include "delta/ChunkedDeflate.h"
#include "delta/DeltaError.h"
#include "signing/Sha256.h"
#include "support/RuntimeError.h"
#include "support/clsCompression.h"
#include "testkit/PythonZlib.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testing::bytesOf;

struct ContainerRow {
    const char* name;
    std::size_t size;
    int level;
    ChunkParameters parameters;
};

class ChunkedContainer : public ::testing::TestWithParam<ContainerRow> {
protected:
    // The data depends only on the row's size, which is also the seed, so calls with different
    // thread counts compress the same bytes. The thread count is part of the file name, so a
    // second call in one test does not overwrite the first file.
    testing::ChunkedFile write(unsigned threads) {
        const ContainerRow& row = GetParam();
        return testing::writeChunked(m_dir.path(), "file" + std::to_string(threads) + ".bin",
                                     testing::gameLikeData(row.size, static_cast<unsigned>(row.size)),
                                     {row.parameters, row.level, threads});
    }

    testkit::TempDir m_dir;
};

TEST_P(ChunkedContainer, IsOneZlibStreamThatIndependentReadersDecode) {
    const testing::ChunkedFile one = write(1);
    const testing::ChunkedFile three = write(3);
    EXPECT_TRUE(one.container == three.container) << "one thread and three made different containers";
    EXPECT_EQ(one.index, three.index);

    clsCompression compression;
    ASSERT_EQ(compression.DecompressFile(m_dir / "file1.bin.zlib", m_dir / "by-clsCompression"), Z_OK);
    EXPECT_TRUE(testkit::readFile(m_dir / "by-clsCompression") == one.data);

    // GTEST_SKIP returns from the test, so this check stands after the comparisons that need no
    // python3; those have run by then.
    if (!testkit::pythonZlibPresent())
        GTEST_SKIP() << "python3 is missing: the container was not checked by an independent zlib reader";
    testkit::inflateWithPython(m_dir / "file1.bin.zlib", m_dir / "by-python");
    EXPECT_TRUE(testkit::readFile(m_dir / "by-python") == one.data);
}

TEST_P(ChunkedContainer, IndexDescribesTheFileAndTheContainer) {
    const testing::ChunkedFile file = write(2);
    const ChunkIndexTop& top = file.index.top;
    EXPECT_EQ(top.parameters, GetParam().parameters);
    EXPECT_EQ(top.fileSize, file.data.size());
    EXPECT_EQ(top.containerSize, file.container.size());
    EXPECT_EQ(top.fileHash, sha256(bytesOf(file.data)));
    // The expected hashes come from cutting the whole data in memory with the same parameters, so
    // a wrong cut or a wrong order in the index shows up here.
    std::vector<ChunkHash> hashes;
    for (const ChunkRecord& record : file.index.chunks)
        hashes.push_back(record.hash);
    EXPECT_EQ(hashes, testing::chunkHashesOf(file.data, GetParam().parameters));
    EXPECT_EQ(parseChunkIndex(encodeChunkIndex(file.index)), file.index);
}

TEST_P(ChunkedContainer, EveryChunkInflatesAloneFromItsRange) {
    const testing::ChunkedFile file = write(2);
    const auto places = testing::allChunkPlaces(file.index);
    ASSERT_EQ(places.size(), file.index.chunks.size());
    EXPECT_EQ(places.front().compressed.offset, 6u);
    // A zlib stream ends with a four-byte Adler-32 checksum, so the last chunk's compressed bytes
    // stop four before the end of the container.
    EXPECT_EQ(places.back().compressed.offset + places.back().compressed.length, file.container.size() - 4);
    // One inflater takes all chunks in turn, so state wrongly carried from one chunk to the next
    // would show up too.
    ChunkInflater inflater;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const ChunkPlace& place = places[i];
        const std::size_t start = place.uncompressed.offset;
        // Deflate matches reach back at most 32768 bytes, so that much preceding data is enough.
        // The min keeps the unsigned subtraction from wrapping near the start: a chunk at 10000
        // gets the bytes from 0, one at 40000 those from 7232.
        const std::size_t dictionaryStart = start - std::min<std::size_t>(start, 32768);
        const auto bytes = inflater.inflate(
            bytesOf(
                std::string_view(file.container).substr(place.compressed.offset, place.compressed.length)),
            bytesOf(std::string_view(file.data).substr(dictionaryStart, start - dictionaryStart)),
            file.index.chunks[i]);
        ASSERT_TRUE(std::string(bytes.begin(), bytes.end()) ==
                    file.data.substr(start, place.uncompressed.length))
            << "chunk " << i;
    }
}

// Level 0 tells zlib to store without compressing, so those rows cover containers that do not
// shrink. Empty braces take the default chunk parameters.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ChunkedContainer,
    ::testing::Values(
        ContainerRow{"OneByte", 1, 6, {}}, ContainerRow{"TwoBytes", 2, 9, {}},
        ContainerRow{"Bytes63Stored", 63, 0, {}}, ContainerRow{"Bytes64", 64, 1, testing::smallChunks},
        ContainerRow{"Bytes65", 65, 6, testing::smallChunks},
        ContainerRow{"FourKiB", 4096, 6, testing::smallChunks}, ContainerRow{"OneMiB", 1 << 20, 6, {}},
        ContainerRow{"OneMiBStoredSmallChunks", 1 << 20, 0, testing::smallChunks},
        ContainerRow{"ThreeMiBAndABit", (3 << 20) + 123, 6, {}},
        ContainerRow{"ThreeMiBSmallChunks", 3 << 20, 1, testing::smallChunks},
        ContainerRow{"TwoMiBLongestChunks", 2 << 20, 9, {16384, 32768, largestWritableChunk, 16}}),
    testing::rowName);

struct RefusalRow {
    const char* name;
    std::function<void(const fs::path& source)> prepare;
    ChunkedDeflateOptions options;
    const char* problem;
};

class RefusedCompression : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RefusedCompression, SaysWhyAndLeavesTheTargetAsItWas) {
    const RefusalRow& row = GetParam();
    testkit::TempDir dir;
    row.prepare(dir / "file.bin");
    // The target exists before the call, so a refusal must neither replace nor truncate it. A
    // temporary file left in the folder fails the loop below.
    testkit::writeFile(dir / "file.bin.zlib", "the previous, good container");
    try {
        writeChunkedContainer(dir / "file.bin", dir / "file.bin.zlib", row.options);
        ADD_FAILURE() << "no error; expected: " << row.problem;
    } catch (const RuntimeError& error) {
        EXPECT_NE(std::string(error.what()).find(row.problem), std::string::npos) << error.what();
    }
    EXPECT_EQ(testkit::readFile(dir / "file.bin.zlib"), "the previous, good container");
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "file.bin" || entry.path().filename() == "file.bin.zlib")
            << "left behind: " << entry.path();
}

// A valid source, so that in the rows using it the options are the reason for the refusal.
void writeSome(const fs::path& source) {
    testkit::writeFile(source, testing::gameLikeData(100000, 1));
}

// Of the chunk parameters refused here, 6000 lies between the powers of two 4096 and 8192, and
// 65535 is above the 65280 that the message allows.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedCompression,
    ::testing::Values(
        RefusalRow{"MissingFile", [](const fs::path&) {}, {}, "chunked compression: cannot read"},
        RefusalRow{"EmptyFile",
                   [](const fs::path& source) { testkit::writeFile(source, ""); },
                   {},
                   "an empty file cannot be cut into chunks (file \""},
        RefusalRow{"FileOf2GiB",
                   [](const fs::path& source) {
                       // The file must exist before resize_file can grow it. 1 << 31 is
                       // 2147483648, one byte above the limit named in the message.
                       testkit::writeFile(source, "");
                       fs::resize_file(source, std::uintmax_t{1} << 31);
                   },
                   {},
                   "holds 2147483648 bytes, more than a container's 2147483647"},
        RefusalRow{"LevelAboveNine", writeSome, {{}, 10, 1}, "level 10 is not 0 .. 9"},
        RefusalRow{"NegativeLevel", writeSome, {{}, -1, 1}, "level -1 is not 0 .. 9"},
        RefusalRow{"ChunksTooLongForARecord", writeSome, {{2048, 8192, 65535, 6}, 6, 1}, "at most 65280"},
        RefusalRow{"BrokenParameters", writeSome, {{2048, 6000, 32768, 6}, 6, 1}, "is not a power of two"}),
    testing::rowName);

} // namespace
} // namespace patchmere
