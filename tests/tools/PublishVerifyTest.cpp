/*
 * Damages one container or its manifest entry in a freshly built site and checks that verification
 * names that file, gives the right reason and blames no neighbour. A table pairs each damage with
 * a phrase from the expected report. For every row the fixture builds a new site, the test applies
 * the damage, writes the manifest back and then verifies twice, through verifySite and through the
 * command line. A separate test covers a sound site and an absent manifest.
 */
#include "PublishTestSupport.h"

#include "testkit/TempDir.h"
#include "tools/publish/SiteBuilder.h"
#include "tools/publish/SiteVerifier.h"
#include "update/Manifest.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

// The damaged file is sub\target.txt; its neighbours must stay clean.
struct Damage {
    const char* name;
    // May change the container on disk, the entry in memory, or both; the test saves the entry
    // afterwards.
    std::function<void(const fs::path& container, FileEntry& entry)> apply;
    const char* problem; ///< a phrase the report must hold for sub\target.txt
};

// Names the row in test output.
void PrintTo(const Damage& row, std::ostream* out) {
    *out << row.name;
}

void rewrite(const fs::path& path, const std::function<void(std::string&)>& change) {
    std::string bytes = testkit::readFile(path);
    change(bytes);
    testkit::writeFile(path, bytes);
}

const Damage damages[] = {
    {"TruncatedContainer",
     [](const fs::path& container, FileEntry&) {
         // Takes the 4-byte checksum that ends a zlib stream and three bytes before it. The
         // manifest keeps the old size.
         rewrite(container, [](std::string& bytes) { bytes.resize(bytes.size() - 7); });
     },
     "cut short"},
    {"TruncatedContainerWithMatchingManifest",
     [](const fs::path& container, FileEntry& entry) {
         rewrite(container, [](std::string& bytes) { bytes.resize(bytes.size() / 2); });
         // With the manifest adjusted, comparing sizes finds nothing, so the cut has to be noticed
         // in the stream itself.
         entry.CompressedSize = static_cast<std::int32_t>(fs::file_size(container));
     },
     "cut short"},
    {"WrongSizeInManifest", [](const fs::path&, FileEntry& entry) { entry.Size += 1; }, "the manifest says"},
    {"WrongCompressedSizeInManifest", [](const fs::path&, FileEntry& entry) { entry.CompressedSize -= 1; },
     "the container is"},
    {"WrongSizeInHeader",
     [](const fs::path& container, FileEntry&) {
         // The container keeps its length, so the sizes on disk and in the manifest still agree;
         // only the header's own figure is off.
         rewrite(container, [](std::string& bytes) { bytes[0] ^= 0x01; });
     },
     "header says"},
    {"CorruptStream",
     [](const fs::path& container, FileEntry&) {
         rewrite(container, [](std::string& bytes) {
             // Eight bytes a third of the way in lie inside the compressed data, clear of the
             // header and of the checksum at the end.
             for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 8; ++i)
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
         });
     },
     "zlib stream"},
    {"BadChecksum",
     [](const fs::path& container, FileEntry&) {
         // The last byte belongs to the stream's Adler-32, so the data still unpacks and only the
         // checksum disagrees.
         rewrite(container,
                 [](std::string& bytes) { bytes.back() = static_cast<char>(bytes.back() ^ 0x01); });
     },
     "Adler-32"},
    {"BytesAfterTheStream",
     [](const fs::path& container, FileEntry& entry) {
         rewrite(container, [](std::string& bytes) { bytes += "junk"; });
         // Accounts for the four bytes of "junk", so that the size check passes and the surplus
         // must be found after the stream's end.
         entry.CompressedSize += 4;
     },
     "follow the end"},
    {"MissingContainer", [](const fs::path& container, FileEntry&) { fs::remove(container); }, "missing"},
};

class PublishVerify : public ::testing::TestWithParam<Damage> {
protected:
    // Builds three files, so that the damaged one has a neighbour before it and one after it in
    // the manifest.
    void SetUp() override {
        testkit::writeTree(m_dir / "game", {{"a.txt", testkit::prose(20000, 1)},
                                            {"sub/target.txt", testkit::prose(30000, 2)},
                                            {"z.bin", testkit::noise(5000, 3)}});
        BuildOptions options;
        options.source = m_dir / "game";
        options.out = m_out;
        options.manifestName = "MASTER2.DAT";
        buildSite(options);
    }

    testkit::TempDir m_dir;
    // Initialized from m_dir, which therefore has to be declared first.
    fs::path m_out = m_dir / "site";
};

TEST_P(PublishVerify, ReportsTheProblemWithItsFileAndFailsTheCommand) {
    FileList entries = loadManifest(m_out / "MASTER2.DAT");
    // The damage goes to entry 1, so the order of the manifest is confirmed before anything is
    // changed.
    ASSERT_EQ(entries[1].Name, "sub\\target.txt");
    GetParam().apply(m_out / "sub" / "target.txt.zlib", entries[1]);
    // Written for every row; where the entry was left alone this puts the same values back.
    writeManifest(m_out / "MASTER2.DAT", entries);

    const auto problems = verifySite(m_out, "MASTER2.DAT");
    ASSERT_FALSE(problems.empty());
    for (const auto& problem : problems)
        EXPECT_EQ(problem.name, "sub\\target.txt") << problem.problem;
    // One damage can give several reports, for instance a wrong size as well as a cut stream, so
    // one matching phrase is enough, while the loop above holds all of them to the damaged file.
    const bool named = std::any_of(problems.begin(), problems.end(), [](const VerifyProblem& problem) {
        return problem.problem.find(GetParam().problem) != std::string::npos;
    });
    EXPECT_TRUE(named) << problems[0].problem;

    const testkit::CliRun run = testkit::runCli({"verify", m_out.string(), "--manifest", "MASTER2.DAT"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("sub\\target.txt: "), std::string::npos) << run.out;
    // The printed report must not mention a sound neighbour either.
    EXPECT_EQ(run.out.find("a.txt"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Damages, PublishVerify, ::testing::ValuesIn(damages),
                         [](const auto& row) { return std::string(row.param.name); });

// The folder name with a space checks that a sound site passes with such a path too. The second
// run asks for a manifest that was not built, so the command must fail and name it on the error
// output.
TEST(PublishVerifySound, SoundSitePassesAndAMissingManifestFails) {
    testkit::TempDir dir;
    testkit::writeTree(dir / "game", {{"a b/c.txt", testkit::prose(9000, 9)}});
    // manifestName keeps its default, which the first run below expects to be MASTER1.DAT.
    BuildOptions options;
    options.source = dir / "game";
    options.out = dir / "site";
    buildSite(options);

    const testkit::CliRun sound =
        testkit::runCli({"verify", (dir / "site").string(), "--manifest", "MASTER1.DAT"});
    EXPECT_EQ(sound.code, 0) << sound.out << sound.err;

    const testkit::CliRun missing =
        testkit::runCli({"verify", (dir / "site").string(), "--manifest", "MASTER2.DAT"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("MASTER2.DAT"), std::string::npos) << missing.err;
}

} // namespace
} // namespace patchmere
