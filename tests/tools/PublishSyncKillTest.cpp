/*
 * Kills a real patchmere-publish process in the middle of a sync and checks that every installed
 * file still holds its old or its new bytes whole. Builds and the closing sync run inside the test
 * through runCli; only the pass to be stopped is a child, since SIGKILL would end the test too.
 * Both tests slow a LoopbackServer with delays, stop several passes over one program folder, then
 * let a last pass finish and look for leftovers. The first times its stops by the clock, the
 * second by the requests the server has counted.
 */
#ifdef _WIN32
#include <gtest/gtest.h>

TEST(PublishSyncKill, OnWindows) {
    GTEST_SKIP() << "the hard stop is fork() and SIGKILL; Windows has neither";
}
#else
#include "PublishTestSupport.h"

#include "testkit/ChildProcess.h"
#include "testkit/LoopbackServer.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

// Starts the real patchmere-publish as a child process with args; its output goes nowhere.
pid_t startPublish(const std::vector<std::string>& args) {
    return testkit::startSilentChild(PATCHMERE_PUBLISH_EXE, args);
}

TEST(PublishSyncKill, AHardStopLeavesEveryFileOldOrNewAndTheNextPassLeavesNothingBehind) {
    testkit::TempDir work;
    std::vector<testkit::TreeFile> newFiles;
    std::map<std::string, std::string> oldContent;
    // Sizes step from 150,000 to 610,000 bytes, about 9.1 MB in all, and every third path lies
    // under data/, so the stops meet files of different lengths in two folders.
    for (int i = 0; i < 24; ++i) {
        const std::string path = (i % 3 == 0 ? "data/" : "") + std::string("file") + std::to_string(i) + ".bin";
        newFiles.push_back({path, testkit::prose(150000 + 20000 * static_cast<std::size_t>(i), static_cast<unsigned>(i))});
        oldContent[path] = "old " + std::to_string(i);
    }
    testkit::writeTree(work / "source", newFiles);
    ASSERT_EQ(testkit::runCli({"build", (work / "source").string(), (work / "site" / "update").string(), "--manifest",
                               "MASTER1.DAT"})
                  .code,
              0);
    testkit::LoopbackServer server(work / "site");
    for (const auto& file : newFiles)
        server.setDelay("/update/" + file.path + ".zlib", 20);
    const fs::path folder = work / "program";
    const std::vector<std::string> args{"sync", server.url("/update/"), folder.string(), "--manifest", "MASTER1.DAT",
                                        "--jobs", "4", "--yes"};

    // Old content is put back at the start of each round, so a round whose child got far, or even
    // finished, still leaves the next one a full update to interrupt.
    for (const int killAfterMs : {60, 110, 150, 190, 230, 280, 340, 420}) {
        SCOPED_TRACE("killed after " + std::to_string(killAfterMs) + " ms");
        // Whatever earlier stops left behind stays, for the last pass to clear.
        for (const auto& [path, content] : oldContent)
            testkit::writeFile(folder / path, content);

        const pid_t child = startPublish(args);
        // A failed start must not reach kill(): pid -1 would signal every process the test may
        // signal, and 0 its own process group.
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
        // The child may have ended by itself. Until waitpid() collects it the pid stays taken, so
        // the signal cannot hit a stranger.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        for (const auto& file : newFiles) {
            const std::string now = testkit::readFile(folder / file.path);
            // For example file5.bin must read "old 5" or its 250,000 new bytes; an empty or
            // half-written file fails.
            EXPECT_TRUE(now == oldContent[file.path] || now == file.content) << file.path << " is torn";
        }
    }

    // The next pass finishes the job and removes what the stopped one was writing.
    const testkit::CliRun again = testkit::runCli(args);
    EXPECT_EQ(again.code, 0) << again.err;
    std::vector<std::string> expected;
    for (const auto& file : newFiles)
        expected.push_back(file.path);
    // listFiles() sorts by plain string order, which puts file10.bin before file2.bin, so the
    // expected list needs the same order. Comparing whole lists also catches any extra file.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testkit::listFiles(folder), expected);
    for (const auto& file : newFiles)
        EXPECT_EQ(testkit::readFile(folder / file.path), file.content) << file.path;
}

// Version 2 of a pack file: scattered regions rewritten and a run of bytes inserted, as a patch does.
std::string patchedPack(std::string pack) {
    const std::string fresh = testkit::noise(16 * 4096 + 1000, 77);
    // For the 6 MiB pack the step is 6291456 / 17 = 370085, so regions start at 370085, 740170 and
    // so on up to 5921360. Equal lengths go out and in, so nothing shifts yet.
    for (std::size_t region = 0; region < 16; ++region)
        pack.replace(pack.size() / 17 * (region + 1), 4096, fresh.substr(region * 4096, 4096));
    // Goes in at 2516582, between the sixth and seventh region, and moves all later content by
    // 1,000 bytes.
    pack.insert(pack.size() * 2 / 5, fresh.substr(16 * 4096));
    return pack;
}

TEST(PublishSyncKill, AHardStopDuringAChunkUpdateLeavesOldOrNewAndTheNextPassResumesExactly) {
    testkit::TempDir work;
    const std::string oldPack = testkit::prose(3u << 20, 1) + testkit::noise(3u << 20, 2);
    const std::string newPack = patchedPack(oldPack);
    const fs::path source = work / "source";
    const std::vector<std::string> build{"build", source.string(), (work / "site" / "update").string(), "--manifest",
                                         "MASTER1.DAT"};
    testkit::writeTree(source, {{"pack.dat", oldPack}});
    ASSERT_EQ(testkit::runCli(build).code, 0);
    testkit::LoopbackServer server(work / "site");
    const fs::path folder = work / "program";
    const std::vector<std::string> args{"sync", server.url("/update/"), folder.string(), "--manifest", "MASTER1.DAT",
                                        "--yes"};
    // Installs the old version first, so the passes stopped below are updates with local content
    // to start from.
    ASSERT_EQ(testkit::runCli(args).code, 0);
    ASSERT_EQ(testkit::readFile(folder / "pack.dat"), oldPack);

    testkit::writeTree(source, {{"pack.dat", newPack}});
    ASSERT_EQ(testkit::runCli(build).code, 0);
    const std::uint64_t containerSize = fs::file_size(work / "site" / "update" / "pack.dat.zlib");
    // Every answer late, so the stops land while the index and the chunks are on their way.
    server.setDelay("/update/pack.dat.zlib.idx", 40);
    server.setDelay("/update/pack.dat.zlib", 40);

    // Each stop is timed by what the server has been asked, so it lands at the same step on a busy
    // machine too: the index on its way, then more and more of the chunks.
    for (const int rangesAsked : {0, 1, 4, 8, 12}) {
        SCOPED_TRACE("killed after " + std::to_string(rangesAsked) + " chunk requests");
        // The server's counters run on across rounds, so each round measures from its own starting
        // values.
        const int indexBefore = server.hits("/update/pack.dat.zlib.idx");
        const int rangesBefore = server.rangeRequests("/update/pack.dat.zlib");
        const pid_t child = startPublish(args);
        ASSERT_GT(child, 0);
        int status = 0;
        bool ended = false;
        // With 0 ranges asked the wait ends at the first index request; with 4 it also needs four
        // chunk requests. A child that ends early leaves the loop too, or the counts might never
        // be reached.
        while (!ended && (server.hits("/update/pack.dat.zlib.idx") == indexBefore ||
                          server.rangeRequests("/update/pack.dat.zlib") - rangesBefore < rangesAsked)) {
            ended = waitpid(child, &status, WNOHANG) == child;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A child already collected by the WNOHANG call must not be signalled or waited for again,
        // as its pid may belong to another process by now.
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        const std::string now = testkit::readFile(folder / "pack.dat");
        EXPECT_TRUE(now == oldPack || now == newPack) << "pack.dat is torn";
        if (now == newPack)
            break; // stopped after the rename: nothing left to resume
    }

    const std::uint64_t servedBefore = server.bytesServed("/update/pack.dat.zlib");
    const testkit::CliRun again = testkit::runCli(args);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(testkit::readFile(folder / "pack.dat"), newPack);
    EXPECT_EQ(testkit::listFiles(folder), (std::vector<std::string>{"pack.dat"})) << "partial files left behind";
    // Multiplying by 4 asks for less than a quarter of the container without rounding from a
    // division.
    EXPECT_LT((server.bytesServed("/update/pack.dat.zlib") - servedBefore) * 4, containerSize)
        << "the last pass fetched chunks, not the container";
}

} // namespace
} // namespace patchmere
#endif
