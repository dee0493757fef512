/*
 * Checks the .zlib.idx chunk indexes that a build writes beside the containers of large files. The
 * PublishDelta fixture keeps one source and one output folder for a test, so a second build finds
 * the containers, indexes and build record of the first, which is what the update costs and the
 * transition rows work on. A test builds, alters the source through change() or the site directly,
 * then builds or verifies again. Two tables drive the parameterized suites: transitions alters
 * things between builds, and indexDamages spoils a finished index that verifySite must then
 * report.
 */
#include "PublishTestSupport.h"

#include "delta/ChunkIndexParser.h"
#include "delta/DeltaThreshold.h"
#include "testkit/PythonZlib.h"
#include "testkit/TempDir.h"
#include "tools/publish/SiteBuilder.h"
#include "tools/publish/SiteServer.h"
#include "tools/publish/SiteVerifier.h"
#include "update/Manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

// Game data in miniature: runs of prose (compresses) and of noise (does not), a few KiB each.
std::string gameData(std::size_t size, unsigned seed) {
    std::string data;
    for (unsigned run = 0; data.size() < size; ++run) {
        // Run lengths vary from 3,000 to 19,999 bytes and depend on the seed and the run alone, so
        // the data repeats exactly. Seed 1 gives 3000 + 7919 = 10,919 bytes, then 3000 + 112648 %
        // 17000 = 13,648.
        const std::size_t length = 3000 + (seed * 7919 + run * 104729) % 17000;
        data += run % 2 == 0 ? testkit::prose(length, seed + run) : testkit::noise(length, seed + run);
    }
    // The last run usually overshoots; cutting it gives the exact size that the threshold tests
    // need.
    data.resize(size);
    return data;
}

std::vector<std::uint8_t> fileBytes(const fs::path& path) {
    const std::string text = testkit::readFile(path);
    // Builds the vector from an iterator pair. A char that is negative where char is signed
    // converts to its unsigned byte, so -1 becomes 255.
    return {text.begin(), text.end()};
}

ChunkIndex readIndex(const fs::path& index) {
    return parseChunkIndex(fileBytes(index));
}

fs::path containerOf(const fs::path& out, const std::string& relative) {
    return out / (relative + ".zlib");
}

fs::path indexOf(const fs::path& out, const std::string& relative) {
    return out / (relative + ".zlib.idx");
}

class PublishDelta : public ::testing::Test {
public:
    BuildResult build(int level = 9) {
        BuildOptions options;
        options.level = level;
        options.source = m_source;
        options.out = m_out;
        options.manifestName = "MASTER1.DAT";
        options.jobs = 2;
        return buildSite(options);
    }
    testkit::CliRun buildCli() {
        return testkit::runCli(
            {"build", m_source.string(), m_out.string(), "--manifest", "MASTER1.DAT", "--jobs", "2"});
    }
    // Rewrites a source file through change; its last-write time moves on, so the build sees it.
    void change(const std::string& relative, const std::function<void(std::string&)>& edit) {
        std::string bytes = testkit::readFile(m_source / relative);
        edit(bytes);
        // The old time is read before the write, since writing replaces it, and the new one is set
        // after. Five seconds on top make the change visible even when the bytes stay the same or
        // both builds run within one clock tick.
        const auto before = fs::exists(m_source / relative) ? fs::last_write_time(m_source / relative)
                                                            : fs::file_time_type::clock::now();
        testkit::writeFile(m_source / relative, bytes);
        fs::last_write_time(m_source / relative, before + std::chrono::seconds(5));
    }

protected:
    testkit::TempDir m_dir;
    fs::path m_source = m_dir / "game";
    fs::path m_out = m_dir / "site" / "update";
};

TEST_F(PublishDelta, BigFilesGetAChunkedContainerAndAnIndexThatInstallsAsAnyContainer) {
    const std::size_t threshold = smallestIndexedFile;
    // The two files in edge differ by one byte in size and must fall on different sides: a size
    // equal to the threshold already gets an index.
    const std::vector<testkit::TreeFile> tree{{"maps/world.dat", gameData(1200000, 1)},
                                              {"readme.txt", testkit::prose(5000, 2)},
                                              {"edge/just below.bin", gameData(threshold - 1, 3)},
                                              {"edge/at threshold.bin", gameData(threshold, 4)}};
    testkit::writeTree(m_source, tree);
    const BuildResult result = build();
    EXPECT_EQ(result.indexed, 2u);
    EXPECT_TRUE(result.updateCosts.empty()) << "nothing had an index before";

    const FileList entries = loadManifest(m_out / "MASTER1.DAT");
    ASSERT_EQ(entries.size(), tree.size());
    for (const auto& file : tree) {
        SCOPED_TRACE(file.path);
        std::string name = file.path;
        std::replace(name.begin(), name.end(), '/', '\\');
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const FileEntry& listed) { return listed.Name == name; });
        ASSERT_NE(entry, entries.end());
        const fs::path container = containerOf(m_out, file.path);
        EXPECT_EQ(static_cast<std::uint64_t>(entry->CompressedSize), fs::file_size(container));
        const bool big = file.content.size() >= threshold;
        // An assertion rather than an expectation, because the index is parsed just below and must
        // exist by then.
        ASSERT_EQ(fs::exists(indexOf(m_out, file.path)), big);
        if (!big)
            continue;
        const ChunkIndex index = readIndex(indexOf(m_out, file.path));
        EXPECT_EQ(index.top.fileSize, file.content.size());
        EXPECT_EQ(index.top.containerSize, fs::file_size(container));
        EXPECT_GT(index.top.chunkCount, 1u);
    }
    EXPECT_TRUE(verifySite(m_out, "MASTER1.DAT").empty());

    // The launcher's full-download path installs the chunked containers like any other.
    SiteServer server(m_dir / "site");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.start("127.0.0.1", 0)) + "/update/";
    const fs::path program = m_dir / "program";
    const testkit::CliRun sync =
        testkit::runCli({"sync", url, program.string(), "--manifest", "MASTER1.DAT", "--no"});
    EXPECT_EQ(sync.code, 0) << sync.out << sync.err;
    // Comparing inside EXPECT_TRUE makes a mismatch print the path instead of more than a megabyte
    // of binary data.
    for (const auto& file : tree)
        EXPECT_TRUE(testkit::readFile(program / file.path) == file.content) << file.path;

    // Stands last because skipping ends the test: the checks above have run by then even where
    // python3 is missing.
    if (!testkit::pythonZlibPresent())
        GTEST_SKIP()
            << "python3 is missing: the chunked container was not read by an independent zlib reader";
    testkit::inflateWithPython(containerOf(m_out, "maps/world.dat"), m_dir / "by python");
    EXPECT_TRUE(testkit::readFile(m_dir / "by python") == tree[0].content);
}

TEST_F(PublishDelta, RebuildTellsWhatAPlayerWithThePreviousVersionDownloads) {
    testkit::writeTree(m_source, {{"maps/world.dat", gameData(3000000, 5)}, {"readme.txt", "small"}});
    ASSERT_EQ(buildCli().code, 0);

    // A few scattered bytes changed and 1,000 bytes inserted.
    change("maps/world.dat", [](std::string& bytes) {
        // XOR with a nonzero value is sure to change the byte, whatever it was.
        for (const std::size_t at : {200000u, 1300000u, 2700000u})
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        // Moves everything from offset 900,000 on by 1,000 bytes, so two of the changed bytes end
        // up at 1,301,000 and 2,701,000. The low cost expected below holds only if unchanged
        // chunks are recognized at their new offsets.
        bytes.insert(900000, testkit::noise(1000, 77));
    });
    const BuildResult result = build();
    ASSERT_EQ(result.updateCosts.size(), 1u);
    EXPECT_EQ(result.updateCosts[0].name, "maps\\world.dat");
    const UpdateCost& cost = result.updateCosts[0].cost;
    const ChunkIndex index = readIndex(indexOf(m_out, "maps/world.dat"));
    EXPECT_EQ(cost.containerSize, fs::file_size(containerOf(m_out, "maps/world.dat")));
    // The top is 80 bytes plus 64 for each group, so an index with 3 groups would have a top of
    // 272 bytes.
    EXPECT_EQ(cost.indexTop, 80 + 64 * index.top.groups.size());
    EXPECT_EQ(cost.chunkCount, index.top.chunkCount);
    EXPECT_GE(cost.chunksFetched, 4u) << "each change lies in a chunk of its own";
    EXPECT_GT(cost.groupRecords, 0u);
    EXPECT_LT(cost.total(), cost.containerSize / 20) << "a player fetches a small part of the file";

    // The command prints it; a file whose bytes did not change costs the top alone.
    change("maps/world.dat", [](std::string&) {});
    // The empty edit still moved the file's time, so the container is made again and a cost is
    // worked out. The index read earlier still gives the right group and chunk counts, as the
    // bytes are the same.
    const testkit::CliRun touched = buildCli();
    EXPECT_EQ(touched.code, 0) << touched.err;
    EXPECT_NE(touched.out.find("Update cost: "), std::string::npos) << touched.out;
    std::ostringstream line;
    line << "  maps\\world.dat: " << (80 + 64 * index.top.groups.size()) << " bytes of ";
    EXPECT_NE(touched.out.find(line.str()), std::string::npos) << touched.out;
    EXPECT_NE(touched.out.find(", 0 of " + std::to_string(index.top.chunkCount) + " chunks\n"),
              std::string::npos)
        << touched.out;
    EXPECT_EQ(touched.out.find("readme.txt:"), std::string::npos) << "a small file has no index";
}

// The build record knows which containers have their index: whatever happens to a file between
// builds, a container stands beside its own index exactly when the file is large enough.
struct Transition {
    const char* name;
    // Runs between two builds. It is handed both folders because the fixture's path members are
    // protected and a row's lambda cannot reach them.
    std::function<void(PublishDelta&, const fs::path& source, const fs::path& out)> apply;
    std::vector<std::string> compressed; ///< what the next build compresses
    bool bigIndexed;                     ///< whether big.dat then has an index
};

// Names the row in test output.
void PrintTo(const Transition& row, std::ostream* out) {
    *out << row.name;
}

// Turns the build record into the form builds wrote before indexes: no index length on any line.
void recordFromBeforeIndexes(const fs::path& out) {
    const fs::path record = out / ".MASTER1.DAT.publish-state";
    std::istringstream lines(testkit::readFile(record));
    std::string line;
    // Reads the current header line only to drop it; the older header takes its place.
    std::getline(lines, line);
    std::string old = "patchmere-publish-state 1\n";
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;)
            parts.push_back(part);
        // A line of five fields loses its fourth, so "a b c d e" becomes "a b c e". Lines with
        // another number of fields keep them all.
        if (parts.size() == 5)
            parts.erase(parts.begin() + 3);
        for (std::size_t i = 0; i < parts.size(); ++i)
            old += (i == 0 ? "" : " ") + parts[i];
        old += '\n';
    }
    testkit::writeFile(record, old);
}

// Adds WithParamInterface instead of TestWithParam, which would bring in a second ::testing::Test
// base beside the one from PublishDelta.
class PublishDeltaTransitions : public PublishDelta, public ::testing::WithParamInterface<Transition> {};

// The test starts from a finished build of big.dat and small.txt. No row expects small.txt to be
// compressed again, so trouble with one index must not spread to other files.
const Transition transitions[] = {
    {"NothingChanged", [](PublishDelta&, const fs::path&, const fs::path&) {}, {}, true},
    {"IndexDeleted",
     [](PublishDelta&, const fs::path&, const fs::path& out) { fs::remove(out / "big.dat.zlib.idx"); },
     {"big.dat"},
     true},
    {"RecordFromBeforeIndexes",
     [](PublishDelta&, const fs::path&, const fs::path& out) {
         // Both steps are needed for a site from before indexes: no index on disk, and a record
         // that does not mention one.
         fs::remove(out / "big.dat.zlib.idx");
         recordFromBeforeIndexes(out);
     },
     {"big.dat"},
     true},
    // An index a player's launcher no longer reads would leave every player with full downloads.
    {"IndexOfAnOlderFormat",
     [](PublishDelta&, const fs::path&, const fs::path& out) {
         std::string index = testkit::readFile(out / "big.dat.zlib.idx");
         // Only the version byte changes and the index keeps its length, so comparing lengths
         // cannot tell that it is out of date.
         index[4] = static_cast<char>(chunkIndexLayout::version - 1);
         testkit::writeFile(out / "big.dat.zlib.idx", index);
     },
     {"big.dat"},
     true},
    {"ShrankBelowTheThreshold",
     [](PublishDelta& test, const fs::path&, const fs::path&) {
         // One byte below the threshold: the container is made again, and the index left by the
         // first build has to go.
         test.change("big.dat", [](std::string& bytes) { bytes.resize(smallestIndexedFile - 1); });
     },
     {"big.dat"},
     false},
    {"Removed",
     [](PublishDelta&, const fs::path& source, const fs::path&) { fs::remove(source / "big.dat"); },
     {},
     false},
};

TEST_P(PublishDeltaTransitions, EachContainerStandsWithItsOwnIndexOnly) {
    testkit::writeTree(m_source, {{"big.dat", gameData(600000, 6)}, {"small.txt", testkit::prose(9000, 7)}});
    build();
    GetParam().apply(*this, m_source, m_out);
    const BuildResult result = build();
    EXPECT_EQ(result.compressed, GetParam().compressed);
    EXPECT_EQ(fs::exists(m_out / "big.dat.zlib.idx"), GetParam().bigIndexed);
    EXPECT_FALSE(fs::exists(m_out / "small.txt.zlib.idx"));
    EXPECT_TRUE(verifySite(m_out, "MASTER1.DAT").empty());
    // The Removed row ends here, as it has neither a container to compare nor an index to read.
    if (!fs::exists(m_source / "big.dat")) {
        EXPECT_FALSE(fs::exists(m_out / "big.dat.zlib"));
        return;
    }
    if (GetParam().bigIndexed) {
        EXPECT_EQ(readIndex(m_out / "big.dat.zlib.idx").top.containerSize,
                  fs::file_size(m_out / "big.dat.zlib"));
    }
    // What this build made, the next one keeps.
    EXPECT_TRUE(build().compressed.empty());
}

INSTANTIATE_TEST_SUITE_P(Builds, PublishDeltaTransitions, ::testing::ValuesIn(transitions),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PublishDelta, AFileThatGrowsPastTheThresholdGetsItsIndex) {
    testkit::writeTree(m_source, {{"grows.dat", gameData(smallestIndexedFile - 1, 8)}});
    build();
    EXPECT_FALSE(fs::exists(m_out / "grows.dat.zlib.idx"));
    // A single added byte brings the file exactly to the threshold, which is enough for an index.
    change("grows.dat", [](std::string& bytes) { bytes += 'x'; });
    EXPECT_EQ(build().compressed, std::vector<std::string>{"grows.dat"});
    EXPECT_EQ(readIndex(m_out / "grows.dat.zlib.idx").top.fileSize, smallestIndexedFile);
}

// verify reads every index beside a container strictly and checks it against its container.
struct IndexDamage {
    const char* name;
    // previousIndex is the index of the build before, intact in itself, for the row that puts it
    // beside the newer container.
    std::function<void(const fs::path& index, const std::string& previousIndex)> apply;
    const char* problem;
};

// Names the row in test output.
void PrintTo(const IndexDamage& row, std::ostream* out) {
    *out << row.name;
}

// Unlike change(), this leaves the file time to the system; it edits published files, whose
// contents verify reads.
void rewrite(const fs::path& path, const std::function<void(std::string&)>& edit) {
    std::string bytes = testkit::readFile(path);
    edit(bytes);
    testkit::writeFile(path, bytes);
}

// Byte 90 lies in the top, inside the first 64-byte group entry that follows the 80-byte head,
// while the third byte from the end lies in the records, so both parts are shown to be checked.
// The last row uses an undamaged index and must fail on the sizes it states.
const IndexDamage indexDamages[] = {
    {"Truncated",
     [](const fs::path& index, const std::string&) {
         rewrite(index, [](std::string& b) { b.resize(b.size() - 5); });
     },
     "is malformed"},
    {"BytesAfterTheLastRecord",
     [](const fs::path& index, const std::string&) { rewrite(index, [](std::string& b) { b += "more"; }); },
     "is malformed"},
    {"FlippedByteInTheTop",
     [](const fs::path& index, const std::string&) { rewrite(index, [](std::string& b) { b[90] ^= 0x01; }); },
     "is malformed"},
    {"FlippedByteInTheRecords",
     [](const fs::path& index, const std::string&) {
         rewrite(index, [](std::string& b) { b[b.size() - 3] ^= 0x01; });
     },
     "is malformed"},
    {"WrongMagic",
     [](const fs::path& index, const std::string&) { rewrite(index, [](std::string& b) { b[0] = 'X'; }); },
     "magic"},
    {"IndexOfThePreviousVersion",
     [](const fs::path& index, const std::string& previous) { testkit::writeFile(index, previous); },
     "describes a file of 700000 bytes"},
};

class PublishVerifyIndex : public PublishDelta, public ::testing::WithParamInterface<IndexDamage> {};

TEST_P(PublishVerifyIndex, ReportsTheIndexWithItsFile) {
    testkit::writeTree(m_source, {{"big.dat", gameData(700000, 9)}, {"small.txt", testkit::prose(9000, 10)}});
    build();
    const std::string previous = testkit::readFile(m_out / "big.dat.zlib.idx");
    // Adds six bytes, so big.dat now has 700,006 and the earlier index still speaks of 700,000.
    change("big.dat", [](std::string& bytes) { bytes.insert(1000, "longer"); });
    build();
    // Nothing may be wrong before the damage, or the single problem expected below could have
    // another cause.
    ASSERT_TRUE(verifySite(m_out, "MASTER1.DAT").empty());

    GetParam().apply(m_out / "big.dat.zlib.idx", previous);
    const auto problems = verifySite(m_out, "MASTER1.DAT");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].name, "big.dat");
    EXPECT_NE(problems[0].problem.find("big.dat.zlib.idx"), std::string::npos) << problems[0].problem;
    EXPECT_NE(problems[0].problem.find(GetParam().problem), std::string::npos) << problems[0].problem;
    EXPECT_EQ(testkit::runCli({"verify", m_out.string(), "--manifest", "MASTER1.DAT"}).code, 1);
}

INSTANTIATE_TEST_SUITE_P(Damages, PublishVerifyIndex, ::testing::ValuesIn(indexDamages),
                         [](const auto& row) { return std::string(row.param.name); });

// An index that parses and fits its container's sizes but describes other bytes: only inflating
// its chunks finds it out.
TEST_F(PublishDelta, VerifyInflatesEveryChunkAgainstItsHash) {
    // Stored (level 0), two bytes swapped where no chunk ends leave every length as it was.
    const std::string data = testkit::prose(300000, 11) + testkit::noise(400000, 12);
    // Both offsets lie in the noise, which starts at 300,000. Equal bytes there would make the
    // swap change nothing and leave no mismatch to find.
    ASSERT_NE(data[305000], data[305100]);
    testkit::writeTree(m_source, {{"big.dat", data}});
    build(0);
    const std::string index = testkit::readFile(m_out / "big.dat.zlib.idx");
    const auto containerSize = fs::file_size(m_out / "big.dat.zlib");
    change("big.dat", [](std::string& bytes) { std::swap(bytes[305000], bytes[305100]); });
    build(0);
    // Were the sizes to differ, the size check could report the old index first and the chunk
    // hashes would go untested.
    ASSERT_EQ(fs::file_size(m_out / "big.dat.zlib"), containerSize);

    // Puts the first build's index beside the second build's container: file size and container
    // size still agree, and just the chunk contents differ.
    testkit::writeFile(m_out / "big.dat.zlib.idx", index);
    const auto problems = verifySite(m_out, "MASTER1.DAT");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].problem.find("does not match the container at chunk "), std::string::npos)
        << problems[0].problem;
}

} // namespace
} // namespace patchmere
