/*
 * Publishes file trees, serves them on loopback, installs them with the launcher's own update
 * engine and compares the result with the source. Each row of roundTrips gives a tree and a server
 * name; an empty name selects the primary pass into the program folder, any other the secondary
 * pass into its "<server>.files" folder. runPass() goes twice over the same folder, and what lies
 * on disk is all that the second pass has from the first. The last test takes the same route
 * through the build and sync commands. A site has to be built before it is served, and served
 * before a pass runs.
 */
#include "PublishTestSupport.h"

#include "support/clsCompression.h"
#include "support/modFileTime.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/FileIdentity.h"
#include "testkit/TempDir.h"
#include "tools/publish/SiteBuilder.h"
#include "tools/publish/SiteServer.h"
#include "update/HttpTransfer.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <map>


namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::TreeFile;

// The server name is used in three ways: as the site folder under servers, as a segment of the
// update URL and as the start of the target folder's name.
struct RoundTrip {
    const char* name;
    std::function<fs::path(const fs::path& scratch)> source; ///< makes (or names) the tree to publish
    const char* server; ///< "" for the primary pass, else the server whose secondary pass runs
};

// Names the row in test output.
void PrintTo(const RoundTrip& row, std::ostream* out) {
    *out << row.name;
}

// Collects sizes on and beside a boundary (63, 64 and 65 bytes), the smallest file of 1 byte, a
// 1,048,576-byte one, names with blanks, and two empty files that must not be published.
std::vector<TreeFile> awkwardTree() {
    return {{"read me.txt", testkit::prose(3000, 1)},
            {"maps/old town/harbor map.bin", testkit::noise(65, 2)},
            {"maps/tiles.bin", testkit::noise(64, 3)},
            {"one.bin", testkit::noise(1, 4)},
            {"sizes/63.bin", testkit::noise(63, 5)},
            {"sizes/4k.txt", testkit::prose(4096, 6)},
            {"sizes/1m.bin", testkit::noise(1u << 20, 7)},
            {"empty.txt", ""},
            {"maps/old town/empty too.dat", ""}};
}

fs::path generated(const fs::path& scratch) {
    testkit::writeTree(scratch / "game", awkwardTree());
    return scratch / "game";
}

// Names a folder in the source tree; the scratch folder is not used, and the sample is published
// from where it lies.
fs::path sample(const char* part) {
    return testkit::sourceDir() / "sample" / part;
}

// "Big World" has a blank on purpose: it is the row that needs the %20 step in runPass().
const RoundTrip roundTrips[] = {
    {"SampleCommonFiles", [](const fs::path&) { return sample("common"); }, ""},
    {"SampleHarbor", [](const fs::path&) { return sample("servers/Harbor"); }, "Harbor"},
    {"SampleHighland", [](const fs::path&) { return sample("servers/Highland"); }, "Highland"},
    {"GeneratedPrimary", generated, ""},
    {"GeneratedSecondary", generated, "Big World"},
};

// The published files: every non-empty, non-hidden one, "/" between folders.
std::map<std::string, fs::path> publishedFiles(const fs::path& source) {
    // The map keeps the names sorted, and the test later relies on this when it compares them with
    // a directory listing.
    std::map<std::string, fs::path> files;
    for (const auto& relative : testkit::listFiles(source)) {
        const fs::path path = source / relative;
        // The first check finds hidden names at the top, the second those further down: ".state"
        // and "maps/.old/a.bin" are both left out, while "read me.txt" stays.
        if (relative.front() != '.' && relative.find("/.") == std::string::npos && fs::file_size(path) > 0)
            files[relative] = path;
    }
    return files;
}

// Leaves the seconds out, so 10:15:02 and 10:15:48 count as equal. The numbers are not padded
// (9:05 becomes "9:5"), which does no harm since the text is only compared for equality.
std::string minuteOf(const fs::path& path) {
    const CalendarTime time = modFileTime::ReadFileTime(path, modFileTime::LastWriteTime);
    return std::to_string(time.Year) + "-" + std::to_string(time.Month) + "-" + std::to_string(time.Day) +
           " " + std::to_string(time.Hour) + ":" + std::to_string(time.Minute);
}

class PublishRoundTrip : public ::testing::TestWithParam<RoundTrip> {
protected:
    // One pass with the launcher's engine; every box would be a failure here.
    void runPass(int port) {
        // Window, transfer and engine are new for each pass, so a second pass can learn that files
        // are current only from the folder and the server.
        testkit::ScriptedWindow window;
        HttpTransfer transfer;
        UpdateEngine engine(window, transfer, m_program, "127.0.0.1:" + std::to_string(port));
        const std::string server = GetParam().server;
        if (server.empty()) {
            EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
            EXPECT_EQ(window.lastStatus(), "Primary Update Complete");
        } else {
            // An update URL is written as a URL, so a blank in the server's folder is %20 there.
            std::string folder = server;
            // Replaces one blank per round, "Big World" becoming "Big%20World". It ends because
            // the replacement contains no blank itself.
            for (std::size_t at; (at = folder.find(' ')) != std::string::npos;)
                folder.replace(at, 1, "%20");
            // The first argument is the plain name, which belongs to the local folder; only the
            // URL carries the escaped form.
            EXPECT_EQ(engine.UpdateSecondaryFiles(server, "http://127.0.0.1:" + std::to_string(port) +
                                                              "/servers/" + folder + "/"),
                      PassOutcome::Completed);
            EXPECT_EQ(window.lastStatus(), "Update Complete");
        }
        EXPECT_TRUE(window.boxes().empty());
        EXPECT_FALSE(window.ended());
    }

    // Declared before m_program, whose initialiser uses it.
    testkit::TempDir m_dir;
    fs::path m_program = m_dir / "program";
};

TEST_P(PublishRoundTrip, BuildThenThePassInstallsEveryFileExactlyOnce) {
    const RoundTrip& param = GetParam();
    const std::string server = param.server;
    // The generated rows write their tree into this folder, next to the site and program folders
    // and not inside them, so the build does not pick up its own output.
    const fs::path source = param.source(m_dir.path());
    const fs::path site = m_dir / "site";
    BuildOptions options;
    options.source = source;
    // The folder on disk keeps the plain server name, blanks included; escaping concerns only the
    // URL.
    options.out = server.empty() ? site / "update" : site / "servers" / server;
    options.manifestName = server.empty() ? "MASTER1.DAT" : "MASTER2.DAT";
    buildSite(options);

    SiteServer preview(site);
    // Port 0 lets the system choose a free port, and start() returns the one chosen, so tests can
    // run side by side.
    const int port = preview.start("127.0.0.1", 0);
    fs::create_directories(server.empty() ? m_program : m_program / (server + ".files"));
    runPass(port);

    const fs::path target = server.empty() ? m_program : m_program / (server + ".files");
    const auto expected = publishedFiles(source);
    std::vector<std::string> expectedNames;
    for (const auto& [relative, path] : expected) {
        SCOPED_TRACE(relative);
        expectedNames.push_back(relative);
        ASSERT_TRUE(fs::exists(target / relative));
        EXPECT_EQ(testkit::readFile(target / relative), testkit::readFile(path));
        // The content check above would not notice a wrong time stamp: an installed file must also
        // carry the modification time of its source.
        EXPECT_EQ(minuteOf(target / relative), minuteOf(path));
    }
    std::vector<std::string> installed = testkit::listFiles(target);
    // After a secondary pass the folder may also hold an entry named like itself, such as
    // Harbor.files/Harbor.files. It is not part of the published tree, so it is taken out before
    // the comparison.
    if (!server.empty())
        installed.erase(std::remove(installed.begin(), installed.end(), server + ".files"), installed.end());
    EXPECT_EQ(installed, expectedNames) << "nothing else, no empty file, no leftover container";

    // A second run finds everything current and replaces nothing.
    std::map<std::string, std::uint64_t> inodes;
    // A file downloaded again would have the same content, so content cannot show the difference.
    // The file identity is noted between the passes and must be unchanged after the second.
    for (const auto& name : expectedNames)
        inodes[name] = testkit::fileIdentity(target / name);
    runPass(port);
    for (const auto& name : expectedNames)
        EXPECT_EQ(testkit::fileIdentity(target / name), inodes[name]) << name << " was downloaded again";
}

// The row names become part of the test names, so they have to be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Trees, PublishRoundTrip, ::testing::ValuesIn(roundTrips),
                         [](const auto& row) { return std::string(row.param.name); });

// Uses the sync command instead of the engine directly, with two builds that go to different
// folders of one site and are installed into one program folder.
TEST(PublishSyncRoundTrip, SyncBuildsAProgramFolderFromThePublishedSample) {
    testkit::TempDir dir;
    const fs::path site = dir / "site";
    const testkit::CliRun common = testkit::runCli(
        {"build", sample("common").string(), (site / "update").string(), "--manifest", "MASTER1.DAT"});
    ASSERT_EQ(common.code, 0) << common.err;
    const testkit::CliRun harbor =
        testkit::runCli({"build", sample("servers/Harbor").string(), (site / "servers" / "Harbor").string(),
                         "--manifest", "MASTER2.DAT"});
    ASSERT_EQ(harbor.code, 0) << harbor.err;

    SiteServer preview(site);
    // The server must be running before the address can be written, because the port is known only
    // once start() returns.
    const std::string base = "http://127.0.0.1:" + std::to_string(preview.start("127.0.0.1", 0)) + "/";
    const fs::path program = dir / "image";
    const testkit::CliRun primary =
        testkit::runCli({"sync", base + "update/", program.string(), "--manifest", "MASTER1.DAT", "--no"});
    EXPECT_EQ(primary.code, 0) << primary.out << primary.err;
    EXPECT_NE(primary.out.find("[100%] Primary Update Complete"), std::string::npos) << primary.out;
    // This URL has no final slash while the primary one has, so both spellings are exercised.
    // --server Harbor sends the files to Harbor.files.
    const testkit::CliRun secondary =
        testkit::runCli({"sync", base + "servers/Harbor", program.string(), "--manifest", "MASTER2.DAT",
                         "--server", "Harbor", "--no"});
    EXPECT_EQ(secondary.code, 0) << secondary.out << secondary.err;

    EXPECT_EQ(testkit::readFile(program / "data" / "tiles.bin"),
              testkit::readFile(sample("common/data/tiles.bin")));
    EXPECT_EQ(testkit::readFile(program / "release notes.txt"),
              testkit::readFile(sample("common/release notes.txt")));
    EXPECT_EQ(testkit::readFile(program / "Harbor.files" / "harbor.map"),
              testkit::readFile(sample("servers/Harbor/harbor.map")));
    EXPECT_FALSE(fs::exists(program / "MASTER1.DAT")) << "the primary pass deletes its manifest";
    EXPECT_TRUE(fs::exists(program / "MASTER2.DAT")) << "the secondary pass keeps its manifest";
}

} // namespace
} // namespace patchmere
