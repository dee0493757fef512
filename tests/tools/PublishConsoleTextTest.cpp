/*
 * Checks what the sync and verify commands print when names are hostile to a terminal or an update
 * fails. The fixture publishes a file whose name holds control characters; its tests require
 * escaped output, while the installed file keeps the raw name. The other tests build their own
 * site, serve it from a local SiteServer and require the reason for a failure to stand in the
 * output ahead of the box that reports it.
 */
#include "PublishTestSupport.h"

#include "testkit/TempDir.h"
#include "tools/publish/SiteBuilder.h"
#include "tools/publish/SiteServer.h"
#include "update/Manifest.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

// Clears the screen, returns to the line's start and writes a line of its own.
const std::string forgingName = "evil\x1b[2J\rUpdate Complete\x9b\xc2\x9b.bin";

class PublishConsoleTextSite : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "the forging name holds control characters, which no Windows file name can hold";
#endif
        testkit::writeTree(m_dir / "game", {{"plain.txt", "plain"}});
        testkit::writeFile(m_dir / "game" / forgingName, "forged");
        // manifestName stays at its default, while the tests ask for MASTER1.DAT on the command
        // line, so they depend on that being the default.
        BuildOptions options;
        options.source = m_dir / "game";
        options.out = m_dir / "site" / "update";
        buildSite(options);
    }

    testkit::TempDir m_dir;
};

TEST_F(PublishConsoleTextSite, SyncPrintsNamesEscapedAndInstallsThemUnchanged) {
    SiteServer server(m_dir / "site");
    // Port 0 lets the system pick a free port. start() returns the number chosen, so the server
    // has to run before the URL can be written.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.start("127.0.0.1", 0)) + "/update/";
    const testkit::CliRun run =
        testkit::runCli({"sync", url, (m_dir / "program").string(), "--manifest", "MASTER1.DAT", "--no"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(testkit::holdsTerminalControls(run.out)) << run.out;
    EXPECT_FALSE(testkit::holdsTerminalControls(run.err)) << run.err;
    // Escaping works byte by byte. The lone 0x9B and the pair 0xC2 0x9B, which is UTF-8 for the
    // same control character U+009B, come out as \x9B and \xC2\x9B, and the carriage return as
    // \x0D.
    EXPECT_NE(run.out.find("Updating evil\\x1B[2J\\x0DUpdate Complete\\x9B\\xC2\\x9B.bin"), std::string::npos)
        << run.out;
    EXPECT_EQ(testkit::readFile(m_dir / "program" / forgingName), "forged");
}

TEST_F(PublishConsoleTextSite, VerifyPrintsNamesEscaped) {
    // With its container gone, the forged name is the one verify has to report and therefore
    // print.
    fs::remove(m_dir / "site" / "update" / (forgingName + ".zlib"));
    const testkit::CliRun run =
        testkit::runCli({"verify", (m_dir / "site" / "update").string(), "--manifest", "MASTER1.DAT"});
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(testkit::holdsTerminalControls(run.out)) << run.out;
    EXPECT_NE(run.out.find("evil\\x1B[2J"), std::string::npos) << run.out;
}

// A pass that ends on "Last Chance..." says why before the box.
TEST(PublishConsoleTextReason, SyncPrintsTheErrorBeforeTheLastChanceBox) {
    testkit::TempDir dir;
    // Written by hand straight into a manifest, with no container on the site: the error must be
    // about the ".." in the name.
    FileEntry escaping;
    escaping.Name = "..\\..\\outside.txt";
    escaping.Size = 1;
    escaping.CompressedSize = 13;
    fs::create_directories(dir / "site" / "update");
    writeManifest(dir / "site" / "update" / "MASTER1.DAT", {escaping});
    SiteServer server(dir / "site");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.start("127.0.0.1", 0)) + "/update/";
    const testkit::CliRun run =
        testkit::runCli({"sync", url, (dir / "program").string(), "--manifest", "MASTER1.DAT", "--yes"});
    EXPECT_EQ(run.code, 1);
    const auto reason = run.out.find("Error: ");
    const auto box = run.out.find("== Last Chance... ==");
    ASSERT_NE(reason, std::string::npos) << run.out;
    EXPECT_LT(reason, box) << run.out;
    EXPECT_NE(run.out.find("\"..\"", reason), std::string::npos) << run.out;
}

// An entry that cannot be installed says why before its boxes, on both tries, and the error
// output keeps the reason for whoever logs only that.
TEST(PublishConsoleTextReason, SyncPrintsWhyAnInstallFailedBeforeItsBoxes) {
    testkit::TempDir dir;
    testkit::writeTree(dir / "game", {{"maps/town.map", "the town"}});
    BuildOptions options;
    options.source = dir / "game";
    options.out = dir / "site" / "update";
    buildSite(options);
    // A file stands where the entry's folder must go.
    testkit::writeFile(dir / "program" / "maps", "not a folder");
    SiteServer server(dir / "site");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.start("127.0.0.1", 0)) + "/update/";
    const testkit::CliRun run =
        testkit::runCli({"sync", url, (dir / "program").string(), "--manifest", "MASTER1.DAT", "--yes"});

    EXPECT_EQ(run.code, 1);
    const std::string blocked = (dir / "program" / "maps").string();
    std::size_t from = 0;
    for (const char* box : {"== Error ==", "== Fatal Error (critical) =="}) {
        SCOPED_TRACE(box);
        // The search starts at the previous box, so the second box needs a reason of its own and
        // cannot pass on the first one's.
        const auto reason = run.out.find("Error: ", from);
        ASSERT_NE(reason, std::string::npos) << run.out;
        const auto lineEnd = run.out.find('\n', reason);
        EXPECT_NE(run.out.substr(reason, lineEnd - reason).find(blocked), std::string::npos) << run.out;
        const auto shown = run.out.find(box, reason);
        ASSERT_NE(shown, std::string::npos) << run.out;
        // The first heading after the reason must be "== Patchmere ==". It therefore stands
        // between the reason and the box, and no other heading may come before it.
        EXPECT_EQ(run.out.find("== ", reason), run.out.find("== Patchmere ==", reason)) << run.out;
        from = shown;
    }
    EXPECT_NE(run.err.find("sync: the last error: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(blocked), std::string::npos) << run.err;
    EXPECT_EQ(testkit::readFile(dir / "program" / "maps"), "not a folder");
}

} // namespace
} // namespace patchmere
