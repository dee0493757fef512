// The hand-off between the launch sequence's worker thread and the window's thread, without
// widgets: the scripted launch window stands on this (the GUI) thread behind a GuiThreadWindow, and
// a LaunchRunner runs the real sequence against a loopback update site.
#include "LaunchBoxes.h"
#include "QueuedCalls.h"
#include "ScriptedLaunchWindow.h"
#include "StandIn.h"
#include "testkit/UpdateSite.h"

#include "app/ClientStarter.h"
#include "app/GuiThreadWindow.h"
#include "app/LaunchRunner.h"
#include "app/LaunchSequence.h"
#include "support/ProgramEnd.h"
#include "testkit/TempDir.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace patchmere::apptest {
namespace {

namespace fs = std::filesystem;

bool onGuiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

/// The scripted window with a hook that runs while a box is open, the way a modal box runs its own
/// event loop.
class BoxHoldingWindow : public ScriptedLaunchWindow {
public:
    std::function<void(const MessageBox&)> whileBoxOpen;

    MessageAnswer showMessage(const MessageBox& box) override {
        const MessageAnswer answer = ScriptedLaunchWindow::showMessage(box);
        if (whileBoxOpen)
            whileBoxOpen(box);
        return answer;
    }
};

class LaunchHandOffTest : public testing::Test {
protected:
    LaunchHandOffTest() {
        site.publishServerList(
            "NAME=Main\r\nDESCRIPTION=Main world\r\nIP=10.0.0.5\r\nPORT=7000\r\nUPDATEURL=" +
            site.url("/main") + "\r\n;;;VERSION3\r\nDEFAULT\r\n");
        site.publishPrimary({{"common.dat", "common files"}, {"readme.txt", "read me"}});
        site.publish("/main/", "MASTER2.DAT", {{"world.map", "the main world"}});
    }

    LaunchSettings settings(const fs::path& programFolder) const {
        LaunchSettings result;
        result.programFolder = programFolder;
        result.updateHost = site.host();
        result.computerName = [] {
            return std::string("DESKTOP-17");
        };
        result.adminSetting = [] {
            return std::string();
        };
        result.clientStarter = std::make_shared<ClientStarter>(QStringList{"/nonexistent"});
        return result;
    }

    ChooserResult listChoice() const {
        return {"10.0.0.5", 7000, "Main", site.url("/main"), false, false, 3};
    }

    void start() {
        runner = std::make_unique<LaunchRunner>(*calls, settings(folder.path()), [this] {
            EXPECT_TRUE(onGuiThread()) << "the end action runs on the window's thread";
            ++endCalls;
        });
        runner->start();
    }

    bool waitUntilDone(int milliseconds = 30000) {
        return QTest::qWaitFor([this] { return runner->done(); }, milliseconds);
    }

    /// The window calls the sequence makes before its first transfer have arrived, the busy
    /// cursor last.
    bool waitForCallsBeforeTheTransfer() {
        return QTest::qWaitFor([this] { return view.contains("cursor:busy"); }, 5000);
    }

    testkit::TempDir folder;
    testkit::UpdateSite site;
    BoxHoldingWindow view;
    std::unique_ptr<GuiThreadWindow> calls = std::make_unique<GuiThreadWindow>(view);
    int endCalls = 0;
    std::unique_ptr<LaunchRunner> runner; // last: stops its worker while the hand-off still stands
};

TEST_F(LaunchHandOffTest, CallsFromAnotherThreadArriveInOrderAndReadBackWhatWasSet) {
    constexpr int rounds = 50;
    std::atomic<bool> finished{false};
    std::atomic<int> wrongReads{0};
    std::thread caller([&] {
        for (int i = 0; i < rounds; ++i) {
            calls->setStatus(std::to_string(i));
            calls->setProgress(i % 101);
            if (calls->progress() != i % 101)
                ++wrongReads;
        }
        finished = true;
    });
    const bool done = QTest::qWaitFor([&] { return finished.load(); }, 30000);
    caller.join();
    ASSERT_TRUE(done);

    EXPECT_EQ(wrongReads, 0);
    std::vector<std::string> expected;
    for (int i = 0; i < rounds; ++i)
        expected.push_back("status:" + std::to_string(i));
    EXPECT_EQ(view.log(), expected);
}

TEST_F(LaunchHandOffTest, AWholeLaunchMakesTheSameCallsAsWithoutTheHandOff) {
    // The same launch, once on this thread straight into a scripted window...
    testkit::TempDir directFolder;
    installStandIn(directFolder / "client3.exe");
    ScriptedLaunchWindow direct;
    direct.chooseNext(listChoice());
    {
        HttpTransfer transfer;
        LaunchSequence(direct, transfer, settings(directFolder.path())).cmdAgree_Click();
    }
    ASSERT_EQ(direct.log().back(), "close");

    // ... and once through the runner and the hand-off.
    installStandIn(folder / "client3.exe");
    view.chooseNext(listChoice());
    start();
    ASSERT_TRUE(waitUntilDone());

    EXPECT_EQ(view.log(), direct.log());
    EXPECT_EQ(view.boxes().progressValues(), direct.boxes().progressValues());
    EXPECT_EQ(endCalls, 0) << "a launch ends by closing the windows";
    EXPECT_TRUE(waitForRun(folder / "client3.exe"));
    EXPECT_EQ(testkit::readFile(folder / "Main.files/world.map"), "the main world");
}

TEST_F(LaunchHandOffTest, QuitDuringAStalledTransferCancelsItAndNothingMoreReachesTheWindow) {
    site.server().setStallSeconds(20);
    site.server().setFault("/update/connect.ini", testkit::LoopbackServer::Fault::Stall);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.requested("/update/connect.ini"); }, 5000));
    ASSERT_TRUE(waitForCallsBeforeTheTransfer());
    const std::vector<std::string> beforeQuit = view.log();
    ASSERT_FALSE(beforeQuit.empty());

    runner->quit();
    EXPECT_EQ(endCalls, 1) << "Quit ends the program at once";

    ASSERT_TRUE(waitUntilDone(5000)) << "the transfer was not cancelled";
    EXPECT_EQ(endCalls, 1);
    EXPECT_EQ(view.log(), beforeQuit);
    EXPECT_FALSE(fs::exists(folder / "connect.ini"));
}

TEST_F(LaunchHandOffTest, DestroyingTheRunnerMidTransferStopsTheSequenceWithoutEndingTheProgram) {
    site.server().setStallSeconds(20);
    site.server().setFault("/update/connect.ini", testkit::LoopbackServer::Fault::Stall);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.requested("/update/connect.ini"); }, 5000));
    ASSERT_TRUE(waitForCallsBeforeTheTransfer());
    const std::vector<std::string> before = view.log();

    runner.reset(); // returns only once the worker has stopped: the stalled transfer is cancelled
    deliverQueuedCalls();
    EXPECT_EQ(endCalls, 0) << "a window going away is not the player quitting";
    EXPECT_EQ(view.log(), before);
}

// The end of the program comes while a box is open: the worker waiting for the box's answer stops
// at once, the program ends once, and the answer that comes later reaches nothing.
struct EndDuringBoxCase {
    const char* name;
    bool quit; ///< the player quits while the box is open; otherwise the box ends the program
};

class EndWhileABoxIsOpenTest : public LaunchHandOffTest,
                               public testing::WithParamInterface<EndDuringBoxCase> {};

TEST_P(EndWhileABoxIsOpenTest, StopsTheSequenceAndEndsOnce) {
    site.server().setFault("/update/connect.ini", testkit::LoopbackServer::Fault::NotFound);
    testkit::writeFile(folder / "connect.ini", "NAME=Old\r\n");
    view.boxes().expectBox(oldServerListBox, MessageAnswer::Yes); // would go on to the chooser
    bool stoppedWhileOpen = false;
    view.whileBoxOpen = [&](const MessageBox&) {
        if (!GetParam().quit)
            throw ProgramEnd{};
        runner->quit();
        stoppedWhileOpen = waitUntilDone(5000);
    };
    start();

    ASSERT_TRUE(waitUntilDone());
    if (GetParam().quit) {
        EXPECT_TRUE(stoppedWhileOpen) << "the worker waited for the box to close";
    }
    deliverQueuedCalls(); // "done" is the worker's last word: nothing it sends can come later
    EXPECT_EQ(endCalls, 1);
    ASSERT_FALSE(view.log().empty());
    EXPECT_EQ(view.log().back(), "box:Yikes!") << "a call after the end reached the window";
    EXPECT_FALSE(view.contains("chooser"));
    EXPECT_TRUE(calls->stopped());
}

INSTANTIATE_TEST_SUITE_P(Ends, EndWhileABoxIsOpenTest,
                         testing::Values(EndDuringBoxCase{"PlayerQuits", true},
                                         EndDuringBoxCase{"BoxEndsTheProgram", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LaunchHandOffTest, ACallAfterTheHandOffStoppedThrowsProgramEndAndReachesNothing) {
    calls->stop();
    bool threw = false;
    std::thread caller([&] {
        try {
            calls->setStatus("too late");
        } catch (const ProgramEnd&) {
            threw = true;
        }
    });
    caller.join();
    deliverQueuedCalls();
    EXPECT_TRUE(threw);
    EXPECT_TRUE(view.log().empty());
}

} // namespace
} // namespace patchmere::apptest
