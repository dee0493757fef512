// The launcher's update of itself as real processes: a stand-in launcher (launcher_probe, built as
// version 1.06 and as 1.10) updates its own running file from a channel on a loopback server. On
// Windows (under wine) it renames itself aside; on Linux it renames the new file over itself.
#include "testkit/ChildProcess.h"
#include "testkit/LoopbackServer.h"
#include "testkit/TempDir.h"
#include "testkit/UpdateSite.h"

#include "support/ExecutableSwitch.h"
#include "support/TemporaryName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>

#include <csignal>
#include <thread>
#endif

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::readFile;

#ifdef _WIN32
constexpr const char* launcherName = "patchmere.exe";
#else
constexpr const char* launcherName = "patchmere";
#endif

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

class LauncherSwitch : public testing::Test {
protected:
    LauncherSwitch() {
        fs::create_directories(launcher.parent_path());
        testkit::publishLauncherChannel(work / "site" / "update", newLauncher, "1.10", thisPlatform());
        installOld();
    }

    void installOld() {
        fs::copy_file(PATCHMERE_LAUNCHER_PROBE, launcher, fs::copy_options::overwrite_existing);
    }
    testkit::ChildRun run(const std::vector<std::string>& args) {
        return testkit::runChild(launcher, args, work / "runs" / std::to_string(++runs));
    }
    std::set<std::string> besideLauncher() const {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(launcher.parent_path()))
            if (item.path() != launcher)
                names.insert(item.path().filename().string());
        return names;
    }

    testkit::TempDir work;
    const fs::path launcher = work / "program" / launcherName;
    const std::string oldLauncher = readFile(PATCHMERE_LAUNCHER_PROBE);
    const std::string newLauncher = readFile(PATCHMERE_LAUNCHER_PROBE_NEXT);
    testkit::LoopbackServer server{work / "site"};
    int runs = 0;
};

TEST_F(LauncherSwitch, TheRunningLauncherIsReplacedForItsNextStartWhichRunsTheNewVersionAndRemovesTheOld) {
    const auto updated = run({"update", server.hostAndPort()});
    ASSERT_EQ(updated.code, 0) << updated.out << updated.err;
    EXPECT_NE(updated.out.find("switched"), std::string::npos) << updated.out << updated.err;
    EXPECT_TRUE(readFile(launcher) == newLauncher) << "the new version stands at the launcher's name";
    if (thisPlatform() == LauncherPlatform::Windows) {
        ASSERT_TRUE(fs::exists(retiredExecutablePath(launcher))) << "renamed aside while it ran";
        EXPECT_TRUE(readFile(retiredExecutablePath(launcher)) == oldLauncher);
    } else {
        EXPECT_EQ(besideLauncher(), std::set<std::string>{}) << "renamed over: nothing is left beside it";
    }

    const auto next = run({"version"});
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(firstLine(next.out), "1.10") << "the next start runs the new version";
    EXPECT_EQ(besideLauncher(), std::set<std::string>{}) << "and removes the old copy";

    const auto again = run({"update", server.hostAndPort()});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("kept"), std::string::npos) << "1.10 is not newer than itself: " << again.out;
    EXPECT_TRUE(readFile(launcher) == newLauncher);
}

#ifndef _WIN32
// Starts the launcher updating itself, its output going nowhere.
pid_t startUpdate(const fs::path& launcher, const std::string& host) {
    return testkit::startSilentChild(launcher, {"update", host});
}

TEST_F(LauncherSwitch, AHardStopAtAnyMomentLeavesARunnableLauncherAtItsName) {
    // Slow enough that the stops fall all along the download; trailing bytes that a program's loader
    // ignores make the staged file big enough for stops to fall while it is written, too.
    server.setLinkBytesPerSecond(256 << 10);
    const std::string padded = newLauncher + std::string(32 << 20, '\0');
    testkit::publishLauncherChannel(work / "site" / "update", padded, "1.10", thisPlatform());
    const auto started = std::chrono::steady_clock::now();
    const pid_t whole = startUpdate(launcher, server.hostAndPort());
    int status = 0;
    waitpid(whole, &status, 0);
    const auto duration = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(readFile(launcher) == padded) << "an update left alone switches in";

    constexpr int stops = 20;
    for (int stop = 0; stop <= stops; ++stop) {
        const auto after = duration * stop / stops;
        SCOPED_TRACE("killed after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(after).count()) +
                     " ms");
        installOld();
        const pid_t child = startUpdate(launcher, server.hostAndPort());
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(after);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);

        const std::string content = readFile(launcher);
        const bool isOld = content == oldLauncher;
        ASSERT_TRUE(isOld || content == padded) << "the launcher's name holds a whole version";
        const auto next = run({"version"});
        ASSERT_EQ(next.code, 0) << next.err;
        EXPECT_EQ(firstLine(next.out), isOld ? "1.06" : "1.10");
        // The staged file goes at the next start; an unfinished download is a temporary file that the
        // next primary pass clears like any other.
        for (const std::string& name : besideLauncher())
            EXPECT_TRUE(isTemporaryName(name)) << name;
        for (const std::string& name : besideLauncher())
            fs::remove(launcher.parent_path() / name);
    }
}
#else
TEST_F(LauncherSwitch, AHardStopAtAnyMomentLeavesARunnableLauncherAtItsName) {
    GTEST_SKIP() << "the hard stop is fork() and SIGKILL; Windows has neither";
}
#endif

} // namespace
} // namespace patchmere
