#include "testkit/UpdateSite.h"

#include "support/ProgramEnd.h"
#include "support/TemporaryName.h"
#include "testkit/LoopbackServer.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "update/HttpTransfer.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <tuple>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::PublishedFile;
using Fault = LoopbackServer::Fault;

constexpr int entryCount = 10;
// Entries that are already current on disk, so the pass and its look-ahead step over them.
constexpr int currentEntries[] = {2, 6};

std::string entryName(int index) {
    return index % 4 == 3 ? "maps\\zone " + std::to_string(index) + ".map" : "file" + std::to_string(index);
}

std::string urlPath(const std::string& base, int index) {
    std::string name = entryName(index);
    std::replace(name.begin(), name.end(), '\\', '/');
    return base + name + ".zlib";
}

// A window that behaves like the title window after Quit: at the status quitAt it cancels every
// transfer, and from then on each call ends the program instead of showing anything. It also
// tells the test each time a box is shown, so that a fault can last until the player has seen it.
class QuittingWindow : public testkit::ScriptedWindow {
public:
    QuittingWindow(HttpTransfer& transfer, std::string quitAt, std::function<void(int)> boxShown)
        : m_transfer(transfer), m_quitAt(std::move(quitAt)), m_boxShown(std::move(boxShown)) {}

    void setStatus(const std::string& text) override {
        endIfQuit();
        ScriptedWindow::setStatus(text);
        if (text == m_quitAt) {
            m_transfer.Cancel();
            m_quit = true;
        }
    }
    void setProgress(int value) override {
        endIfQuit();
        ScriptedWindow::setProgress(value);
    }
    MessageAnswer showMessage(const MessageBox& box) override {
        endIfQuit();
        m_boxShown(++m_boxes);
        return ScriptedWindow::showMessage(box);
    }

private:
    void endIfQuit() const {
        if (m_quit)
            throw ProgramEnd{};
    }
    HttpTransfer& m_transfer;
    std::string m_quitAt;
    std::function<void(int)> m_boxShown;
    int m_boxes = 0;
    bool m_quit = false;
};

// A fault is a state of the server, not a count of requests: it lasts until the player has seen
// a given box (the server came back while the player read it), so that one download at a time
// and several at once meet the same world whatever they ask for ahead.
struct FaultAt {
    int entry;
    Fault fault;
    int untilBox = -1; ///< the fault ends when this box (1 = the first) is shown; -1: never
};

struct DelayAt {
    int entry;
    int milliseconds; ///< before the answer to every request of the entry starts
};

struct Layout {
    const char* name;
    bool secondary = false;
    std::vector<FaultAt> faults;
    std::vector<MessageAnswer> answers; ///< for the boxes, in order
    std::string quitAt;                 ///< a status at which the player quits
    std::vector<DelayAt> delays = {};
    int timeoutSeconds = 2;
    long linkBytesPerSecond = 0; ///< 0: no limit; else what every response shares
    long stallFloor = 0;         ///< 0: the launcher's own
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

// Everything a pass showed and left behind.
struct PassRecord {
    std::vector<std::string> calls;
    std::map<std::string, std::string> files; ///< relative path -> content
    bool ended = false;

    bool operator==(const PassRecord&) const = default;
};


class OverlappedPassTest : public ::testing::TestWithParam<std::tuple<Layout, unsigned>> {
protected:
    void SetUp() override {
        for (int i = 0; i < entryCount; ++i)
            files.push_back({entryName(i), testkit::patterned(3000 + 7919 * static_cast<std::size_t>(i),
                                                                 static_cast<unsigned>(i))});
        testkit::publish(site / "update", files, "MASTER1.DAT");
        testkit::publish(site / "srv", files, "MASTER2.DAT");
        server.setHesitateMilliseconds(1500);
    }

    PassRecord run(const Layout& layout, unsigned parallel) {
        testkit::TempDir program;
        const fs::path target = layout.secondary ? program / "Srv.files" : program.path();
        fs::create_directories(target);
        for (int index : currentEntries)
            testkit::placeLocal(target, files[static_cast<std::size_t>(index)].name,
                                   files[static_cast<std::size_t>(index)].content);
        // An older copy that must be replaced whole or left whole.
        testkit::placeLocal(target, files[5].name, "an older file five", {2001, 1, 0, 1, 1, 1, 0, 0});

        const std::string base = layout.secondary ? "/srv/" : "/update/";
        for (int i = 0; i < entryCount; ++i) {
            server.setFault(urlPath(base, i), Fault::None);
            // Later entries answer sooner, so fetched-ahead files arrive out of order.
            server.setDelay(urlPath(base, i), (entryCount - i) % 4 * 15);
        }
        for (const FaultAt& fault : layout.faults)
            server.setFault(urlPath(base, fault.entry), fault.fault);
        for (const DelayAt& delay : layout.delays)
            server.setDelay(urlPath(base, delay.entry), delay.milliseconds);
        server.setLinkBytesPerSecond(layout.linkBytesPerSecond);

        HttpTransfer transfer{layout.timeoutSeconds, layout.stallFloor};
        QuittingWindow window(transfer, layout.quitAt, [&](int box) {
            for (const FaultAt& fault : layout.faults)
                if (fault.untilBox == box)
                    server.setFault(urlPath(base, fault.entry), Fault::None);
        });
        for (MessageAnswer answer : layout.answers)
            window.answerNext(answer);
        UpdateEngine engine(window, transfer, program.path(), server.hostAndPort());
        engine.setParallelDownloads(parallel);

        PassRecord record;
        try {
            if (layout.secondary)
                engine.UpdateSecondaryFiles("Srv", server.url("/srv/"));
            else
                engine.UpdatePrimaryFiles();
        } catch (const ProgramEnd&) {
            record.ended = true;
        }
        EXPECT_EQ(window.unusedAnswers(), 0u);
        record.calls = window.callLines();
        for (const auto& name : testkit::listFiles(program.path())) {
            EXPECT_FALSE(isTemporaryName(fs::path(name).filename().string())) << name << " was left behind";
            record.files[name] = testkit::readFile(program / name);
        }
        return record;
    }

    testkit::TempDir site;
    LoopbackServer server{site.path()};
    std::vector<PublishedFile> files;
};

TEST_P(OverlappedPassTest, ShowsAndInstallsExactlyWhatOneDownloadAtATimeDoes) {
    const auto& [layout, parallel] = GetParam();
    const PassRecord alone = run(layout, 1);
    const PassRecord overlapped = run(layout, parallel);

    EXPECT_EQ(overlapped.calls, alone.calls);
    EXPECT_EQ(overlapped.files, alone.files);
    EXPECT_EQ(overlapped.ended, alone.ended);
    for (const auto& [name, content] : overlapped.files) {
        if (name == "file5" || name == "Srv.files/file5") {
            EXPECT_TRUE(content == "an older file five" || content == files[5].content) << "torn " << name;
        }
    }
}

const Layout layouts[] = {
    {"NoFailure", false, {}, {}, ""},
    {"FirstFailsTwiceEndsTheProgram",
     false,
     {{0, Fault::NotFound, -1}},
     {MessageAnswer::Ok, MessageAnswer::Retry, MessageAnswer::Ok, MessageAnswer::Ok},
     ""},
    {"MiddleFailsTwiceLastChanceYes",
     true,
     {{5, Fault::OneByteLong, -1}},
     {MessageAnswer::Retry, MessageAnswer::Ok, MessageAnswer::Yes},
     ""},
    {"LastCutTwiceLastChanceNo",
     true,
     {{9, Fault::CutMidBody, -1}},
     {MessageAnswer::Ok, MessageAnswer::Retry, MessageAnswer::Ok, MessageAnswer::Ok, MessageAnswer::No},
     ""},
    {"TwoInARowEachRetrySucceeds",
     false,
     {{3, Fault::OneByteShort, 1}, {4, Fault::ServerError, 3}},
     {MessageAnswer::Cancel, MessageAnswer::Ok, MessageAnswer::Retry},
     ""},
    {"FailureWhoseRetrySucceedsSecondary", true, {{8, Fault::CutMidBody, 2}}, {MessageAnswer::Ok, MessageAnswer::Retry}, ""},
    {"SecondaryCancelAtTheFirstPrompt", true, {{1, Fault::Empty, -1}}, {MessageAnswer::Cancel}, ""},
    {"QuitWhileFilesAheadAreFetched", false, {{7, Fault::Stall, -1}}, {}, "Updating maps\\zone 3.map . . ."},
    // After a retry every transfer, also one already running ahead, gets the long time-out: a file
    // that pauses longer than the first time-out is no failure any more.
    {"StallAfterARetry", false, {{5, Fault::OneByteShort, 1}, {7, Fault::Hesitate, -1}}, {MessageAnswer::Ok}, "", {}, 1},
    // A file ahead that timed out under the first time-out, before an earlier file's retry set the
    // long one, is fetched again at its turn rather than shown as failed. The earlier file answers
    // too late for the first time-out until the player has seen its boxes.
    {"AheadTimedOutBeforeAnEarlierRetry",
     false,
     {{4, Fault::ServerError, 2}, {8, Fault::Hesitate, -1}},
     {MessageAnswer::Ok, MessageAnswer::Cancel},
     "",
     {{4, 1500}},
     1},
    // Fast enough for one download at a time, under the floor for each of four sharing it.
    {"SlowLinkSharedByFour", true, {}, {}, "", {}, 2, 48 * 1024, 32 * 1024},
};

INSTANTIATE_TEST_SUITE_P(Layouts, OverlappedPassTest,
                         ::testing::Combine(::testing::ValuesIn(layouts), ::testing::Values(4u, 16u)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::to_string(std::get<1>(row.param)) + "AtOnce";
                         });

// Without this the comparisons above could pass with nothing ever running ahead. In a fresh
// install the subfolder appears only at its first entry's turn; the files after it still run ahead.
TEST(OverlappedPass, LaterFilesAreFetchedWhileEarlierOnesInstall) {
    for (const std::string folder : {"", "maps\\"}) {
        testkit::TempDir site;
        std::vector<PublishedFile> files;
        for (int i = 0; i < 12; ++i)
            files.push_back({folder + "file" + std::to_string(i), testkit::patterned(5000, static_cast<unsigned>(i))});
        testkit::publish(site / "update", files, "MASTER1.DAT");

        for (const unsigned parallel : {1u, 4u}) {
            SCOPED_TRACE("\"" + folder + "\", " + std::to_string(parallel) + " at once");
            testkit::TempDir program;
            LoopbackServer server{site.path()};
            for (const auto& file : files) {
                std::string path = file.name;
                std::replace(path.begin(), path.end(), '\\', '/');
                server.setDelay("/update/" + path + ".zlib", 40);
            }
            testkit::ScriptedWindow window;
            HttpTransfer transfer{2};
            UpdateEngine engine(window, transfer, program.path(), server.hostAndPort());
            engine.setParallelDownloads(parallel);

            EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
            if (parallel == 1) {
                EXPECT_EQ(server.maxConcurrentRequests(), 1);
            } else {
                EXPECT_GT(server.maxConcurrentRequests(), 1);
            }
            for (const auto& file : files) {
                std::string path = file.name;
                std::replace(path.begin(), path.end(), '\\', '/');
                EXPECT_EQ(testkit::readFile(program / path), file.content);
            }
        }
    }
}

} // namespace
} // namespace patchmere
