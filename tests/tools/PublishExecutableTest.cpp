// The built patchmere-publish executable itself, run as a child process (under wine for the
// Windows build): it publishes a tree, checks the site, and installs it from a loopback server.
#include "testkit/ChildProcess.h"
#include "PublishTestSupport.h"

#include "testkit/LoopbackServer.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

// Runs the real program in a child process. Every test gets its own temporary folder, which holds
// the source tree, the site, the installed program and one folder per run.
class PublishExecutable : public ::testing::Test {
protected:
    testkit::ChildRun publish(const std::vector<std::string>& args) {
        // The counter goes up before use, so the first run works in runs/1 and the second in
        // runs/2; no run overwrites the files of an earlier one.
        return testkit::runChild(PATCHMERE_PUBLISH_EXE, args, m_dir / "runs" / std::to_string(++m_runs));
    }

    testkit::TempDir m_dir;
    int m_runs = 0;
};

TEST_F(PublishExecutable, BuildsVerifiesAndSyncsASiteServedOnLoopback) {
    // Two names contain blanks and one file lies two folders deep, so the names must survive the
    // command line, the manifest and the URLs.
    const std::vector<testkit::TreeFile> tree{{"client.exe", testkit::noise(40000, 1)},
                                              {"maps/old town/harbor map.bin", testkit::prose(9000, 2)},
                                              {"read me.txt", testkit::prose(700, 3)}};
    testkit::writeTree(m_dir / "source", tree);
    const fs::path update = m_dir / "site" / "update";

    const testkit::ChildRun built =
        publish({"build", (m_dir / "source").string(), update.string(), "--manifest", "MASTER1.DAT"});
    // Fatal, because every later step works on the site that this run writes.
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    ASSERT_TRUE(fs::exists(update / "MASTER1.DAT"));

    const testkit::ChildRun verified = publish({"verify", update.string(), "--manifest", "MASTER1.DAT"});
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;

    // The served root is the parent of update, which is why the sync URL ends in /update/.
    testkit::LoopbackServer server(m_dir / "site");
    const fs::path program = m_dir / "program";
    const testkit::ChildRun synced =
        publish({"sync", server.url("/update/"), program.string(), "--manifest", "MASTER1.DAT", "--yes"});
    ASSERT_EQ(synced.code, 0) << synced.out << synced.err;
    for (const auto& file : tree)
        EXPECT_EQ(testkit::readFile(program / file.path), file.content) << file.path;
    // Comparing the whole listing also catches a manifest or a .zlib container left behind in the
    // program folder.
    EXPECT_EQ(testkit::listFiles(program),
              (std::vector<std::string>{"client.exe", "maps/old town/harbor map.bin", "read me.txt"}))
        << "the published files, nothing else";

    // A damaged container fails verify, which names the file.
    const fs::path container = update / "read me.txt.zlib";
    std::string bytes = testkit::readFile(container);
    // XOR with a nonzero value always changes the byte, and the length stays the same, so the file
    // size cannot give the damage away.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    testkit::writeFile(container, bytes);
    const testkit::ChildRun damaged = publish({"verify", update.string(), "--manifest", "MASTER1.DAT"});
    // Damage is reported as exit code 1, with the file's published name, without .zlib, on
    // standard output.
    EXPECT_EQ(damaged.code, 1) << damaged.out << damaged.err;
    EXPECT_NE(damaged.out.find("read me.txt: "), std::string::npos) << damaged.out;
}

} // namespace
} // namespace patchmere
