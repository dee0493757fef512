/*
 * Checks publishing a game folder as an update site, both through buildSite and through the
 * command line. The PublishBuild fixture gives a test a temporary source and output folder; the
 * test writes a source tree, calls build(), then reads back the manifest and the .zlib containers
 * and has verifySite look for problems. Builds within one test share the output folder, so a later
 * build meets what an earlier one left, and the rebuild and failure tests depend on that order.
 * The parameterized suites run one case per row in a temporary folder of its own and check the
 * message along with the result.
 */
#include "PublishTestSupport.h"

#include "support/RuntimeError.h"
#include "support/modFileTime.h"
#include "testkit/FileIdentity.h"
#include "testkit/TempDir.h"
#include "tools/publish/SiteBuilder.h"
#include "tools/publish/SiteVerifier.h"
#include "update/Manifest.h"

#include <gtest/gtest.h>

#include <ostream>


namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::TreeFile;

std::vector<std::string> namesOf(const FileList& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.Name);
    return names;
}

class PublishBuild : public ::testing::Test {
protected:
    // Publishes m_source into m_out as MASTER1.DAT. Calling it again in the same test is a rebuild
    // over the earlier output, and the returned lists and counts describe that call alone.
    BuildResult build(int level = 9, unsigned jobs = 2) {
        BuildOptions options;
        options.source = m_source;
        options.out = m_out;
        options.manifestName = "MASTER1.DAT";
        options.level = level;
        options.jobs = jobs;
        return buildSite(options);
    }

    // Has to stay the first member: members initialize in declaration order, and the two paths
    // below are built from it.
    testkit::TempDir m_dir;
    fs::path m_source = m_dir / "game";
    fs::path m_out = m_dir / "site" / "update";
};

TEST_F(PublishBuild, ListsEveryVisibleNonEmptyFileSortedWithSizesAndLocalTimes) {
    // The tree mixes spaces, nested folders, an empty file and dot names: a file, a top folder and
    // a folder below maps. The three dot entries must leave no trace in the manifest, not even a
    // warning.
    testkit::writeTree(m_source, {{"b.txt", testkit::prose(3000, 1)},
                                  {"A.txt", "capital first"},
                                  {"maps/old town.map", testkit::noise(70000, 2)},
                                  {"maps/deeper/a b.bin", testkit::noise(65, 3)},
                                  {"empty.dat", ""},
                                  {".hidden", "not published"},
                                  {".git/config", "not published"},
                                  {"maps/.cache/x", "not published"}});
    const BuildResult result = build();

    const FileList entries = loadManifest(m_out / "MASTER1.DAT");
    EXPECT_EQ(namesOf(entries),
              (std::vector<std::string>{"A.txt", "b.txt", "maps\\deeper\\a b.bin", "maps\\old town.map"}));
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.Name);
        fs::path sourceFile = m_source;
        fs::path container = m_out;
        std::string part;
        // Turns the manifest's backslash name into host paths, part by part. The backslash added
        // at the end flushes the last part: "maps\old town.map\" yields "maps", then "old
        // town.map", and part is empty again when the loop ends.
        for (char c : entry.Name + '\\') {
            if (c != '\\') {
                part += c;
                continue;
            }
            sourceFile /= part;
            container /= part;
            part.clear();
        }
        container += ".zlib";
        EXPECT_EQ(entry.Size, static_cast<std::int32_t>(fs::file_size(sourceFile)));
        EXPECT_EQ(entry.CompressedSize, static_cast<std::int32_t>(fs::file_size(container)));
        EXPECT_EQ(entry.Reserved, 0);
        // The stamp is that of the source file, not of its container, whose own write time is the
        // build's.
        EXPECT_EQ(entry.Stamp, modFileTime::ReadFileTime(sourceFile, modFileTime::LastWriteTime));
    }
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("empty.dat"), std::string::npos);
    EXPECT_NE(result.warnings[0].find("will fail for players"), std::string::npos);
    EXPECT_TRUE(verifySite(m_out, "MASTER1.DAT").empty());
}

TEST_F(PublishBuild, RebuildRecompressesOnlyChangedAndNewFilesAndDropsGoneOnes) {
    testkit::writeTree(m_source, {{"keep.txt", testkit::prose(5000, 1)},
                                  {"change.txt", testkit::prose(5000, 2)},
                                  {"touch.txt", testkit::prose(5000, 3)},
                                  {"sub/gone.bin", testkit::noise(4096, 4)}});
    EXPECT_EQ(build().compressed.size(), 4u);
    // Keeps the container's identity rather than its bytes, because compressing the same input
    // again could give equal bytes and hide the extra work.
    const std::uint64_t keptInode = testkit::fileIdentity(m_out / "keep.txt.zlib");

    testkit::writeFile(m_source / "change.txt", testkit::prose(5001, 5));
    // Same bytes, new time: the manifest's Stamp changes, so the container is made again too.
    fs::last_write_time(m_source / "touch.txt",
                        fs::last_write_time(m_source / "touch.txt") + std::chrono::hours(1));
    testkit::writeFile(m_source / "sub/new file.txt", "new");
    fs::remove(m_source / "sub/gone.bin");

    const BuildResult result = build();
    // Three of the four current files are compressed: one with new bytes, one with a new time and
    // one that is new. That leaves keep.txt as the one kept and gone.bin as the one removed.
    EXPECT_EQ(result.compressed, (std::vector<std::string>{"change.txt", "sub\\new file.txt", "touch.txt"}));
    EXPECT_EQ(result.kept, 1u);
    EXPECT_EQ(result.removed, 1u);
    EXPECT_EQ(testkit::fileIdentity(m_out / "keep.txt.zlib"), keptInode);
    EXPECT_FALSE(fs::exists(m_out / "sub" / "gone.bin.zlib"));
    EXPECT_EQ(namesOf(loadManifest(m_out / "MASTER1.DAT")),
              (std::vector<std::string>{"change.txt", "keep.txt", "sub\\new file.txt", "touch.txt"}));
    EXPECT_TRUE(verifySite(m_out, "MASTER1.DAT").empty());

    EXPECT_TRUE(build().compressed.empty());
    EXPECT_EQ(build(6).compressed.size(), 4u) << "a new level makes every container again";
}

TEST_F(PublishBuild, ContainersDoNotDependOnTheNumberOfJobs) {
    std::vector<TreeFile> files;
    // Sizes climb from 1,000 bytes for f0.dat to 1000 + 23 * 5000 = 116,000 for f23.dat, so
    // parallel jobs take unequal time and can finish out of order.
    for (unsigned i = 0; i < 24; ++i)
        files.push_back(
            {std::string("f").append(std::to_string(i)).append(".dat"), testkit::prose(1000 + i * 5000, i)});
    testkit::writeTree(m_source, files);
    build(9, 1);
    const std::string manifest = testkit::readFile(m_out / "MASTER1.DAT");
    std::vector<std::string> containers;
    for (const auto& file : files)
        containers.push_back(testkit::readFile(m_out / (file.path + ".zlib")));

    // Without this the second build would find up-to-date containers and keep them, and the test
    // would compare the first build's files with themselves.
    fs::remove_all(m_out);
    build(9, 8);
    EXPECT_EQ(testkit::readFile(m_out / "MASTER1.DAT"), manifest);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(testkit::readFile(m_out / (files[i].path + ".zlib")), containers[i]) << files[i].path;
}

TEST_F(PublishBuild, FailedBuildLeavesThePreviousManifestAndContainersAsTheyWere) {
    testkit::writeTree(m_source, {{"a.txt", testkit::prose(4000, 1)}, {"b.txt", testkit::prose(4000, 2)}});
    build();
    const std::string manifest = testkit::readFile(m_out / "MASTER1.DAT");
    const std::string containerA = testkit::readFile(m_out / "a.txt.zlib");

    testkit::writeFile(m_source / "a.txt", testkit::prose(4100, 3));
    testkit::writeFile(m_source / "b.txt", testkit::prose(4200, 4));
    // A folder in the way of b's staged container makes its compression fail.
    testkit::writeFile(m_out / ".b.txt.zlib.part" / "blocker", "x");

    // Goes through the command line to see the exit code and the error text, which has to name the
    // file that failed. One job keeps the two compressions from overlapping.
    const testkit::CliRun run = testkit::runCli(
        {"build", m_source.string(), m_out.string(), "--manifest", "MASTER1.DAT", "--jobs", "1"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("b.txt"), std::string::npos) << run.err;
    EXPECT_EQ(testkit::readFile(m_out / "MASTER1.DAT"), manifest);
    EXPECT_EQ(testkit::readFile(m_out / "a.txt.zlib"), containerA);
    EXPECT_FALSE(fs::exists(m_out / ".a.txt.zlib.part"));
    // verifySite is given the output folder and no source, so the old manifest and old containers
    // still form a consistent site although the sources have moved on.
    EXPECT_TRUE(verifySite(m_out, "MASTER1.DAT").empty());
}

// One command line that must be refused. Rows expect code 1 where the build turns the folders or
// files down and code 2 where the arguments are wrong; message is a part of the error output.
struct CliErrorCase {
    const char* name;
    std::vector<TreeFile> tree;
    std::vector<std::string> args; ///< "SRC" and "OUT" stand for the fixture's folders
    int code;
    const char* message;
};

// Names the row in test output.
void PrintTo(const CliErrorCase& row, std::ostream* out) {
    *out << row.name;
}

class PublishBuildCli : public ::testing::TestWithParam<CliErrorCase> {};

TEST_P(PublishBuildCli, RefusesWithAClearMessageAndExitCode) {
#ifdef _WIN32
    for (const auto& file : GetParam().tree)
        if (file.path.find('\\') != std::string::npos)
            GTEST_SKIP() << "a Windows file name cannot hold a \"\\\": it separates folders";
#endif
    testkit::TempDir dir;
    const fs::path source = dir / "game";
    // Made explicitly because the MissingSource row has an empty tree; its path then fails at
    // "nowhere" and not at the game folder.
    fs::create_directories(source);
    testkit::writeTree(source, GetParam().tree);
    std::vector<std::string> args;
    for (const auto& arg : GetParam().args) {
        // SRC is matched as a prefix, so "SRC/update" becomes the temporary game folder plus
        // "/update", while OUT has to be the whole argument. Anything else passes through
        // unchanged.
        if (arg.rfind("SRC", 0) == 0)
            args.push_back(source.string() + arg.substr(3));
        else if (arg == "OUT")
            args.push_back((dir / "out").string());
        else
            args.push_back(arg);
    }
    const testkit::CliRun run = testkit::runCli(args);
    EXPECT_EQ(run.code, GetParam().code);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "MASTER1.DAT"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishBuildCli,
    ::testing::Values(
        CliErrorCase{"OnlyEmptyFiles",
                     {{"a.txt", ""}},
                     {"build", "SRC", "OUT", "--manifest", "MASTER1.DAT"},
                     1,
                     "no non-empty file"},
        CliErrorCase{"MissingSource",
                     {},
                     {"build", "SRC/nowhere", "OUT", "--manifest", "MASTER1.DAT"},
                     1,
                     "does not exist"},
        CliErrorCase{"OutInsideSource",
                     {{"a.txt", "a"}},
                     {"build", "SRC", "SRC/update", "--manifest", "MASTER1.DAT"},
                     1,
                     "inside the source folder"},
        CliErrorCase{"BackslashInAName",
                     {{"a\\b.txt", "a"}},
                     {"build", "SRC", "OUT", "--manifest", "MASTER1.DAT"},
                     1,
                     "holds a \"\\\""},
        CliErrorCase{"NoManifest", {{"a.txt", "a"}}, {"build", "SRC", "OUT"}, 2, "--manifest"},
        CliErrorCase{"OtherManifest",
                     {{"a.txt", "a"}},
                     {"build", "SRC", "OUT", "--manifest", "INDEX.DAT"},
                     2,
                     "MASTER1.DAT or MASTER2.DAT"},
        CliErrorCase{"LevelOutOfRange",
                     {{"a.txt", "a"}},
                     {"build", "SRC", "OUT", "--manifest", "MASTER1.DAT", "--level", "10"},
                     2,
                     "--level"},
        CliErrorCase{
            "UnknownOption", {{"a.txt", "a"}}, {"build", "SRC", "OUT", "--fast"}, 2, "unknown option"}),
    [](const auto& row) { return std::string(row.param.name); });

// Pairs a manifest with one file to publish under it. client.exe is accepted under MASTER1.DAT and
// client2.exe is refused under MASTER2.DAT; the rows with a subfolder are accepted under both.
struct LauncherNameCase {
    const char* name;
    const char* manifest;
    const char* file;
    bool refused;
};

// Names the row in test output.
void PrintTo(const LauncherNameCase& row, std::ostream* out) {
    *out << row.name;
}

class PublishBuildLauncherNames : public ::testing::TestWithParam<LauncherNameCase> {};

TEST_P(PublishBuildLauncherNames, RefusesTheLauncherOwnFilesAtTheTop) {
    const LauncherNameCase& row = GetParam();
    testkit::TempDir dir;
    testkit::writeTree(dir / "game", {{"data.bin", "data"}, {row.file, "clash"}});
    BuildOptions options;
    options.source = dir / "game";
    options.out = dir / "out";
    options.manifestName = row.manifest;
    // An accepted file must really be listed beside data.bin: one that was quietly left out would
    // give a count of 1.
    if (!row.refused) {
        buildSite(options);
        EXPECT_EQ(loadManifest(dir / "out" / row.manifest).size(), 2u);
        return;
    }
    try {
        buildSite(options);
        ADD_FAILURE() << "published " << row.file;
    } catch (const RuntimeError& error) {
        // The message has to quote the name with the case it has in the tree, so Connect.INI is
        // not reported as connect.ini.
        EXPECT_NE(std::string(error.what()).find(std::string("\"") + row.file + "\" at the top"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(dir / "out" / row.manifest));
    // The output folder may exist but must then be empty, so a refusal leaves neither a container
    // nor a staged file behind.
    EXPECT_TRUE(!fs::exists(dir / "out") || testkit::listFiles(dir / "out").empty());
}

// Rows such as master2.dat, Connect.INI and PATCHMERE.exe vary the letter case, so refusing them
// takes a comparison that ignores it.
INSTANTIATE_TEST_SUITE_P(
    Names, PublishBuildLauncherNames,
    ::testing::Values(LauncherNameCase{"PrimaryManifestInPrimary", "MASTER1.DAT", "MASTER1.DAT", true},
                      LauncherNameCase{"SecondaryManifestInPrimary", "MASTER1.DAT", "master2.dat", true},
                      LauncherNameCase{"ServerListInPrimary", "MASTER1.DAT", "Connect.INI", true},
                      LauncherNameCase{"LauncherInPrimary", "MASTER1.DAT", "patchmere", true},
                      LauncherNameCase{"WindowsLauncherInPrimary", "MASTER1.DAT", "PATCHMERE.exe", true},
                      LauncherNameCase{"ClientInPrimary", "MASTER1.DAT", "client.exe", false},
                      LauncherNameCase{"SubfolderInPrimary", "MASTER1.DAT", "old/MASTER1.DAT", false},
                      LauncherNameCase{"ServerListInSecondary", "MASTER2.DAT", "connect.ini", true},
                      LauncherNameCase{"PrimaryManifestInSecondary", "MASTER2.DAT", "MASTER1.DAT", true},
                      LauncherNameCase{"ClientInSecondary", "MASTER2.DAT", "client2.exe", true},
                      LauncherNameCase{"SubfolderInSecondary", "MASTER2.DAT", "bin/client.exe", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PublishCli, EveryCommandHasHelpAndUnknownCommandsAreUsageErrors) {
    for (const char* command : {"build", "verify", "sync", "serve"}) {
        const testkit::CliRun run = testkit::runCli({command, "--help"});
        EXPECT_EQ(run.code, 0) << command;
        EXPECT_NE(run.out.find(std::string("patchmere-publish ") + command), std::string::npos) << run.out;
    }
    // Asking for help succeeds with code 0, while giving no command and giving an unknown one both
    // end with 2, the code the table of refused command lines expects for wrong arguments.
    EXPECT_EQ(testkit::runCli({"--help"}).code, 0);
    EXPECT_EQ(testkit::runCli({}).code, 2);
    EXPECT_EQ(testkit::runCli({"publish"}).code, 2);
}

} // namespace
} // namespace patchmere
