// What the run's log learns from the transfers and the passes: each failed transfer with its URL,
// HTTP status and curl error, the retry, and how the pass ended; nothing for a transfer the
// player's quit stopped.
#include "UpdateEngineFixture.h"

#include "support/RunLog.h"
#include "support/RuntimeError.h"
#include "testkit/TempDir.h"
#include "update/HttpTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using Fault = LoopbackServer::Fault;

// Adds a log file to the engine fixture. The checks read that file back from disk while log is
// still open, so a line counts only once it has reached the file.
class TransferLogTest : public testkit::UpdateEngineTest {
protected:
    std::string logged() const { return testkit::readFile(logFolder / "patchmere.log"); }
    void expectLogged(const std::string& text) const {
        EXPECT_NE(logged().find(text), std::string::npos) << "missing: " << text << "\nin:\n" << logged();
    }

    // Declared before log, so the folder exists when log gets its path and outlives it.
    testkit::TempDir logFolder;
    RunLog log{{logFolder / "patchmere.log"}};
};

struct FailedTransferCase {
    const char* name;
    Fault fault;
    bool refused;            ///< nothing listens at the URL's port
    std::string credentials; ///< "user:password@" in the URL, never in the log
    std::string logged;      ///< what follows "transfer failed: <URL without credentials> "
};

void PrintTo(const FailedTransferCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedTransferLogTest : public TransferLogTest, public testing::WithParamInterface<FailedTransferCase> {};

TEST_P(FailedTransferLogTest, NamesTheUrlTheStatusAndCurlsError) {
    const FailedTransferCase& c = GetParam();
    testkit::writeFile(site / "file.bin", "a body");
    server.setFault("/file.bin", c.fault);
    // For a refused connection a temporary server lends its port and is destroyed at the end of
    // this statement, so the URL names a port that has just been given up.
    const std::string host = c.refused ? LoopbackServer(site.path()).hostAndPort() : server.hostAndPort();
    transfer.URL = "http://" + c.credentials + host + "/file.bin";
    EXPECT_THROW(transfer.OpenURL(1 << 20), RuntimeError);
    expectLogged("transfer failed: http://" + host + "/file.bin " + c.logged);
    if (!c.credentials.empty()) {
        EXPECT_EQ(logged().find(c.credentials), std::string::npos) << logged();
    }
}

// CutMidBody has both parts, because the 200 arrived before the connection was cut (curl error 18,
// a partial file). Refused has no status, because no server answered (curl error 7, could not
// connect).
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedTransferLogTest,
    testing::Values(FailedTransferCase{"NotFound", Fault::NotFound, false, "", "(HTTP status 404; "},
                    FailedTransferCase{"ServerError", Fault::ServerError, false, "", "(HTTP status 500; "},
                    FailedTransferCase{"CutMidBody", Fault::CutMidBody, false, "",
                                       "(HTTP status 200; curl error 18, "},
                    FailedTransferCase{"Refused", Fault::None, true, "", "(no HTTP status; curl error 7, "},
                    FailedTransferCase{"Credentials", Fault::NotFound, false, "joe:s3cret@",
                                       "(HTTP status 404; "}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TransferLogTest, APassLogsItsFailedTransferTheRetryAndHowItEnded) {
    const auto files = testkit::someFiles(2);
    publishPrimary(files);
    // The first entry, always fetched at its turn: a failure ahead of its turn would be fetched
    // again without a word.
    server.setFaultTimes("/update/file0.zlib", Fault::CutMidBody, 1);
    window.expectBox(testkit::downloadErrorBox("file0"), MessageAnswer::Ok);
    window.expectBox(testkit::fileDownloadErrorBox, MessageAnswer::Cancel);
    // The first pass fails once on file0, is answered Cancel, retries all the same and installs
    // both files. The second finds them current, so the log must hold both endings.
    ASSERT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    ASSERT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    EXPECT_EQ(window.unusedAnswers(), 0u);

    const std::string url = primaryBase() + "file0.zlib";
    for (const std::string& line : std::vector<std::string>{
             "primary pass: started, manifest " + primaryBase() + "MASTER1.DAT",
          "transfer failed: " + url + " (HTTP status 200; curl error 18, ",
          "primary pass: file0 not installed: OpenURL " + url + ": ",
          "primary pass: file0: retried whatever the player answered, with a time-out of 480 s from now on",
          "primary pass: complete, 2 of 2 files updated", "primary pass: complete, nothing to update"})
        expectLogged(line);
}

TEST_F(TransferLogTest, ATransferStoppedByTheQuitIsNoFailure) {
    testkit::writeFile(site / "file.bin", "a body");
    server.setStallSeconds(30);
    server.setFault("/file.bin", Fault::Stall);
    // Cancel has to come from another thread, since OpenURL blocks this one. The 300 ms lie below
    // the fixture's time-out of 2 s: a transfer that timed out first would be a failure and belong
    // in the log.
    std::thread quit([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        transfer.Cancel();
    });
    transfer.URL = server.url("/file.bin");
    EXPECT_THROW(transfer.OpenURL(1 << 20), RuntimeError);
    // Joined before the log is read and before quit leaves scope, where a thread that is still
    // joinable would end the process.
    quit.join();
    EXPECT_EQ(logged(), "");
}

} // namespace
} // namespace patchmere
