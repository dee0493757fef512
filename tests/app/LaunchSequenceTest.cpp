// The launch sequence under a scripted window: real loopback update site, real files, the real
// client starter running a stand-in client.
#include "LaunchBoxes.h"
#include "ScriptedLaunchWindow.h"
#include "SignedSite.h"
#include "StandIn.h"
#include "testkit/UpdateSite.h"

#include "app/ClientStarter.h"
#include "app/LaunchSequence.h"
#include "signing/SequenceFile.h"
#include "signing/SignatureDocument.h"
#include "support/ExecutableSwitch.h"
#include "support/ProgramEnd.h"
#include "testkit/EngineBoxes.h"
#include "testkit/TempDir.h"
#include "testkit/TestPrograms.h"
#include "update/EntryName.h"
#include "update/Manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

namespace patchmere::apptest {
namespace {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::writeFile;

// The list the site serves in these tests. After a launch it is compared byte for byte with the
// connect.ini on disk, so its CRLF line ends matter. What the player picks does not come from this
// text but from the ChooserResult a test hands to the scripted window.
const std::string serverList =
    "NAME=Main\r\nDESCRIPTION=Main world\r\nIP=10.0.0.5\r\nPORT=7000\r\n;;;VERSION3\r\nDEFAULT\r\n";

// Bare names of what lies directly in the folder, files and subfolders alike, without descending.
// The set makes comparisons independent of the order in which the directory is listed. A missing
// folder makes the iterator throw, which fails the test.
std::set<std::string> folderContent(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

// Fixture for one launcher installation against one update site. A test first changes the fields
// below and scripts the window, then calls run(), which builds fresh settings from those fields.
// The folder, the site's request list and the window's log outlive a run, so a test that launches
// several times sees them add up.
class LaunchSequenceTest : public testing::Test {
protected:
    // Launched means cmdAgree_Click returned normally; Ended means it left through ProgramEnd.
    enum class Outcome { Launched, Ended };

    // The two server sites publish the same file name with different contents, so the text of
    // world.map tells which site it came from. All three clients are installed, so picking the
    // wrong one shows up as a wrong program run and not as a missing file.
    LaunchSequenceTest() {
        site.publishServerList(serverList);
        site.publishPrimary({{"common.dat", "common files"}});
        site.publish("/main/", "MASTER2.DAT", {{"world.map", "the main world"}});
        site.publish("/big/", "MASTER2.DAT", {{"world.map", "the big world"}});
        installStandIn(folder / "client.exe");
        installStandIn(folder / "client2.exe");
        installStandIn(folder / "client3.exe");
    }

    // Builds the settings from the fixture's fields as they stand now. The two lambdas hold this
    // and read computer and admin only when called, counting each read, so the settings must not
    // outlive the fixture.
    LaunchSettings settings() {
        LaunchSettings result;
        result.programFolder = folder.path();
        // An empty updateHost stands for the running loopback site; a test sets it to reach a host
        // where nothing answers.
        result.updateHost = updateHost.empty() ? site.host() : updateHost;
        result.developerMarker = "VORSA";
        result.computerName = [this] {
            ++nameReads;
            return computer;
        };
        result.adminSetting = [this] {
            ++settingReads;
            return admin;
        };
        // The starter is given the fixture's own wine folder, so whether a Windows client can run
        // depends on what the test put there and not on the machine.
        result.clientStarter =
            std::make_shared<ClientStarter>(QStringList{wineFolder.path().string().c_str()});
        result.verifier = verifier;
        result.launcher = launcher;
        // A starter set by the test replaces the real one made above.
        if (clientStarter)
            result.clientStarter = clientStarter;
        return result;
    }

    // Runs one whole launch on this thread and reports how it ended. Only ProgramEnd is caught:
    // another exception reaches GoogleTest and fails the test. It may be called again in the same
    // test, with a new transfer and a new sequence each time.
    Outcome run() {
        HttpTransfer transfer(5);
        LaunchSequence sequence(window, transfer, settings());
        Outcome outcome = Outcome::Launched;
        try {
            sequence.cmdAgree_Click();
        } catch (const ProgramEnd&) {
            outcome = Outcome::Ended;
        }
        // Both outcomes come through here, so the base is copied out before the sequence is
        // destroyed, even when the program ended early.
        updateBase = sequence.UpdateBase();
        // Without this check a launch that skipped an expected prompt could still pass, because
        // the leftover answer would go unnoticed.
        EXPECT_EQ(window.boxes().unusedAnswers(), 0u) << "a scripted box never came";
        return outcome;
    }

    // A server picked from the list: neither local nor specified. The version decides which client
    // runs, and urlPath lets a test point the choice at another server's files.
    ChooserResult listChoice(const std::string& name, std::int16_t version,
                             const std::string& urlPath = "/main") {
        return {"10.0.0.5", 7000, name, site.url(urlPath), false, false, version};
    }
    // The Local choice. It still carries an update URL, which the sequence turns into its update
    // base although no pass downloads from it. Version 0 leads to client.exe.
    ChooserResult localChoice() { return {"127.0.0.1", 6015, "Main", site.url("/main"), true, false, 0}; }

    // The primary manifest's request stands for the passes as a whole. The site remembers requests
    // across runs, so false means that no run of this test has asked for it so far.
    bool passesRan() const { return site.requested("/update/MASTER1.DAT"); }

    testkit::TempDir folder;
    testkit::TempDir wineFolder; // empty: no wine unless a test puts one there
    testkit::UpdateSite site;
    ScriptedLaunchWindow window;
    // Empty: the loopback site's own address is used.
    std::string updateHost;
    std::string computer = "DESKTOP-17";
    std::string admin;
    // Counts of calls to the computerName and adminSetting functions, which show whether and how
    // often the developer check ran.
    int nameReads = 0;
    int settingReads = 0;
    // The sequence's UpdateBase() as it stood at the end of the latest run.
    std::string updateBase;
    std::shared_ptr<SignatureVerifier> verifier; ///< null: a launcher built without a key
    std::optional<LauncherIdentity> launcher;    ///< nothing: the launcher never updates itself
    std::shared_ptr<ProcessStarter> clientStarter; ///< null: the real one, starting the stand-in
};

// Compares the complete window log, so an additional, missing or swapped call fails the test.
TEST_F(LaunchSequenceTest, LocalRunsEveryStepInOrderWithoutPassesOrDeveloperCheck) {
    window.chooseNext(localChoice());
    ASSERT_EQ(run(), Outcome::Launched);

    const std::vector<std::string> expected{"agree:off",    "status:Getting connection information...",
                                            "cursor:busy",  "chooser",
                                            "cursor:arrow", "status:",
                                            "close"};
    EXPECT_EQ(window.log(), expected);
    EXPECT_EQ(readFile(folder / "connect.ini"), serverList);
    // The list is the only thing requested: a Local launch downloads neither manifest.
    EXPECT_EQ(site.server().requests(), std::vector<std::string>{"/update/connect.ini"});
    // Neither counter can go below zero, so a sum of 0 proves both are 0.
    EXPECT_EQ(nameReads + settingReads, 0) << "the developer check must not run for Local";
    // The files folder is made even though no pass puts anything into it.
    EXPECT_TRUE(fs::is_directory(folder / "Main.files"));

    const auto started = waitForRun(folder / "client.exe");
    // The result is optional, so the assertion must come before it is dereferenced.
    ASSERT_TRUE(started);
    EXPECT_EQ(started->workingFolder, folder.path());
    EXPECT_EQ(started->arguments, std::vector<std::string>{"127.0.0.1:6015"});
}

// How the client is chosen and what it is told, for each way of choosing.
struct ModeCase {
    // The fields from host to version are what the chooser answers; client, argument and
    // manifestPath are what the launch must make of them.
    const char* name;
    std::string host;
    std::int16_t port;
    std::string serverName;
    std::string urlPath;
    bool local;
    bool specify;
    std::int16_t version;
    std::string client;
    std::string argument;
    std::string manifestPath; ///< empty: no pass runs
};

class LaunchModeTest : public LaunchSequenceTest, public testing::WithParamInterface<ModeCase> {};

// Checks four things for each row: the files folder, the passes, the client that ran and its one
// argument.
TEST_P(LaunchModeTest, StartsTheRightClientWithOneArgument) {
    const ModeCase& row = GetParam();
    // The order follows the fields of ChooserResult: local comes before specify. Both are bool, so
    // swapping them would still compile.
    window.chooseNext(
        {row.host, row.port, row.serverName, site.url(row.urlPath), row.local, row.specify, row.version});
    ASSERT_EQ(run(), Outcome::Launched);

    // The folder carries the name exactly as chosen, while the argument of a list choice is
    // trimmed: "Big World " gives the folder "Big World .files" but the argument "Big
    // World.files".
    const fs::path filesFolder = folder / (row.serverName + ".files");
    EXPECT_TRUE(fs::is_directory(filesFolder));
    if (row.manifestPath.empty()) {
        EXPECT_FALSE(passesRan());
        EXPECT_FALSE(fs::exists(folder / "common.dat"));
    } else {
        EXPECT_TRUE(passesRan());
        // Also shows how the base and the manifest name are joined. "/main" gains a slash, and
        // "/big\" gains none yet still reaches the site as /big/MASTER2.DAT.
        EXPECT_TRUE(site.requested(row.manifestPath));
        EXPECT_EQ(readFile(folder / "common.dat"), "common files");
        EXPECT_TRUE(fs::exists(filesFolder / "world.map"));
    }

    const auto started = waitForRun(folder / row.client);
    ASSERT_TRUE(started) << row.client << " did not run";
    EXPECT_EQ(started->workingFolder, folder.path());
    EXPECT_EQ(started->arguments, std::vector<std::string>{row.argument});
    // Looked at only after the right client has reported its run. Since row.client is a
    // std::string, the comparison below is by content and not by pointer.
    for (const char* other : {"client.exe", "client2.exe", "client3.exe"}) {
        if (other != row.client) {
            EXPECT_FALSE(hasRun(folder / other)) << other;
        }
    }
}

// Two independent rules are crossed here. The version picks the program: 3 gives client3.exe, 2
// gives client2.exe, and 0 or 1 gives client.exe. The way of choosing picks the argument: Local
// and Specify pass host:port, a list choice passes the files folder's name. Only Local runs
// without passes.
INSTANTIATE_TEST_SUITE_P(
    Modes, LaunchModeTest,
    testing::Values(ModeCase{"LocalWithVersion3", "127.0.0.1", 6015, "Main", "/main", true, false, 3,
                             "client3.exe", "127.0.0.1:6015", ""},
                    ModeCase{"SpecifyWithVersionZero", "10.0.0.5", 7000, "Main", "/main", false, true, 0,
                             "client.exe", "10.0.0.5:7000", "/main/MASTER2.DAT"},
                    ModeCase{"SpecifyHostWithABlankStaysOneArgument", "10.0.0.5 --debug", 7000, "Main",
                             "/main/", false, true, 0, "client.exe", "10.0.0.5 --debug:7000",
                             "/main/MASTER2.DAT"},
                    ModeCase{"ListChoiceVersion3", "10.0.0.5", 7000, "Main", "/main", false, false, 3,
                             "client3.exe", "Main.files", "/main/MASTER2.DAT"},
                    ModeCase{"ListChoiceVersion2NameTrimmedInTheArgument", "10.0.0.5", 7000, "Big World ",
                             "/big\\", false, false, 2, "client2.exe", "Big World.files", "/big/MASTER2.DAT"},
                    ModeCase{"CancelledVersionOneCountsAsBelowTwo", "10.0.0.5", 7000, "Main", "/main", false,
                             false, 1, "client.exe", "Main.files", "/main/MASTER2.DAT"},
                    // A connect.ini without a default entry leaves the server's name empty: its folder
                    // is ".files", which stays inside the program folder.
                    ModeCase{"LocalWithoutAServerName", "127.0.0.1", 6015, "", "/main", true, false, 0,
                             "client.exe", "127.0.0.1:6015", ""},
                    ModeCase{"SpecifyWithoutAServerName", "10.0.0.5", 7000, "", "/main", false, true, 0,
                             "client.exe", "10.0.0.5:7000", "/main/MASTER2.DAT"},
                    ModeCase{"ListChoiceWithABlankName", "10.0.0.5", 7000, "  ", "/main", false, false, 2,
                             "client2.exe", ".files", "/main/MASTER2.DAT"}),
    [](const auto& testRow) { return std::string(testRow.param.name); });

// The update base always ends in a slash of either kind.
TEST_F(LaunchSequenceTest, UpdateBaseGetsASlashOnlyWhenItEndsInNeither) {
    const struct {
        std::string given;
        std::string expected;
    } rows[] = {
        {"http://h/main", "http://h/main/"},
        {"http://h/main/", "http://h/main/"},
        {"http://h\\main\\", "http://h\\main\\"},
        {"http://h/main\\x", "http://h/main\\x/"},
        {"", "/"},
    };
    for (const auto& row : rows) {
        // A Local choice runs no pass, so the made-up host h is never contacted while the base is
        // still worked out.
        window.chooseNext({"127.0.0.1", 6015, "Main", row.given, true, false, 0});
        ASSERT_EQ(run(), Outcome::Launched) << row.given;
        EXPECT_EQ(updateBase, row.expected) << row.given;
    }
}

// The first stage's failures: what the player is asked and what happens to the old list.
struct ServerListCase {
    // serverGone points the launcher at a closed port, while fault makes the running site answer
    // badly. An oldList of nullopt means there is no connect.ini before the launch; reachesChooser
    // tells whether the sequence gets past the question.
    const char* name;
    bool serverGone;
    testkit::LoopbackServer::Fault fault;
    std::optional<std::string> oldList;
    MessageBox box;
    MessageAnswer answer;
    bool reachesChooser;
};

class ServerListTest : public LaunchSequenceTest, public testing::WithParamInterface<ServerListCase> {};

// Every row finishes as Ended, including those answered Yes: no choice is scripted here, so the
// chooser cancels. What sets the rows apart is whether the chooser came up at all.
TEST_P(ServerListTest, AsksAndEndsOrGoesOnWithTheOldList) {
    const ServerListCase& row = GetParam();
    if (row.serverGone) {
        testkit::TempDir empty;
        // The address is copied into updateHost before the temporary server is destroyed at the
        // end of this statement. run() then uses it in place of the site's address.
        updateHost = testkit::LoopbackServer(empty.path()).hostAndPort(); // closed again at once
    }
    // With serverGone this has no effect on the launch, because the launcher is not talking to
    // this site.
    site.server().setFault("/update/connect.ini", row.fault);
    if (row.oldList)
        writeFile(folder / "connect.ini", *row.oldList);
    window.boxes().expectBox(row.box, row.answer);

    EXPECT_EQ(run(), Outcome::Ended);
    EXPECT_EQ(window.contains("chooser"), row.reachesChooser);
    // A failed fetch must leave the old list byte for byte as it was, and must not leave a partial
    // or empty connect.ini where there was none.
    if (row.oldList)
        EXPECT_EQ(readFile(folder / "connect.ini"), *row.oldList);
    else
        EXPECT_FALSE(fs::exists(folder / "connect.ini"));
    EXPECT_EQ(window.log().back(), "end");
    // The cursor is set back only after the chooser has returned a choice, and none of these rows
    // gets that far.
    EXPECT_FALSE(window.contains("cursor:arrow"));
}

using Fault = testkit::LoopbackServer::Fault;
// With no old list there is nothing to fall back on, so the box only informs. With one, the player
// decides. A missing page, a server error, an empty body and an unreachable server all count as
// the same failure.
INSTANTIATE_TEST_SUITE_P(
    FirstStage, ServerListTest,
    testing::Values(ServerListCase{"NotFoundNoOldList", false, Fault::NotFound, std::nullopt, noServerListBox,
                                   MessageAnswer::Ok, false},
                    ServerListCase{"ServerGoneNoOldList", true, Fault::None, std::nullopt, noServerListBox,
                                   MessageAnswer::Ok, false},
                    ServerListCase{"OldListNo", false, Fault::ServerError, "NAME=Old\r\n", oldServerListBox,
                                   MessageAnswer::No, false},
                    ServerListCase{"ServerGoneOldListNo", true, Fault::None, "NAME=Old\r\n", oldServerListBox,
                                   MessageAnswer::No, false},
                    // Yes goes on to the chooser over the old list; the scripted chooser then cancels.
                    ServerListCase{"OldListYes", false, Fault::NotFound, "NAME=Old\r\n", oldServerListBox,
                                   MessageAnswer::Yes, true},
                    ServerListCase{"EmptyBodyOldListYes", false, Fault::Empty, "NAME=Old\r\n",
                                   oldServerListBox, MessageAnswer::Yes, true}),
    [](const auto& testRow) { return std::string(testRow.param.name); });

// No choice is scripted, which the window treats as Cancel.
TEST_F(LaunchSequenceTest, CancelInTheChooserEndsBeforeAnythingIsTouched) {
    ASSERT_EQ(run(), Outcome::Ended);
    EXPECT_EQ(window.log().back(), "end");
    // connect.ini is there because the list is fetched before the chooser opens. The absence of
    // Main.files shows that the folder is made only after a choice.
    EXPECT_EQ(folderContent(folder.path()),
              (std::set<std::string>{"connect.ini", "client.exe", "client2.exe", "client3.exe"}));
    EXPECT_FALSE(hasRun(folder / "client.exe"));
}

// The developer check: the computer name contains the marker, or the ADMIN setting equals it.
TEST_F(LaunchSequenceTest, VorsaCPUMatchesTheNameAnywhereAndTheSettingExactly) {
    // Letter case is ignored in both tests. The name may hold the marker anywhere, as in
    // "build-vorsa-3", but the setting must be the marker and nothing else: "VORSA " with its
    // trailing blank fails, so the setting is not trimmed first.
    const struct {
        std::string computer;
        std::string admin;
        bool developer;
    } rows[] = {
        {"VORSA", "", true},
        {"build-vorsa-3", "", true},
        {"wsVoRsA", "", true},
        {"DESKTOP-17", "vorsa", true},
        {"DESKTOP-17", "VORSA", true},
        {"DESKTOP-17", "VORSA ", false},
        {"DESKTOP-17", " VORSA", false},
        {"DESKTOP-17", "VORSAX", false},
        {"VORS-A", "", false},
        {"", "", false},
    };
    // VorsaCPU() is called directly here, without a launch, so one transfer can serve all the
    // rows.
    HttpTransfer transfer;
    for (const auto& row : rows) {
        computer = row.computer;
        admin = row.admin;
        // Reset for each row, so that the counts below belong to a single call.
        nameReads = settingReads = 0;
        LaunchSequence sequence(window, transfer, settings());
        EXPECT_EQ(sequence.VorsaCPU(), row.developer)
            << "\"" << row.computer << "\" / \"" << row.admin << "\"";
        // Exactly one read of each, even for a row whose name already matches: the first test's
        // result does not cut the second one short.
        EXPECT_EQ(nameReads, 1);
        EXPECT_EQ(settingReads, 1) << "both tests always run";
    }
}

// Declining skips both passes but not the launch. The computer name alone makes this a developer's
// machine, since admin stays empty.
TEST_F(LaunchSequenceTest, DeveloperAnsweringNoStartsTheClientAtOnce) {
    computer = "build-Vorsa-3";
    window.chooseNext(listChoice("Main", 3));
    window.boxes().expectBox(updateQuestionBox, MessageAnswer::No);
    ASSERT_EQ(run(), Outcome::Launched);

    EXPECT_FALSE(passesRan());
    // The list is fetched before the question is asked, so it is the one request a declining
    // developer still makes.
    EXPECT_EQ(site.server().requests(), std::vector<std::string>{"/update/connect.ini"});
    const auto started = waitForRun(folder / "client3.exe");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->arguments, std::vector<std::string>{"Main.files"});
}

// Here the setting makes the developer: "vorsa" equals the marker "VORSA" apart from case, while
// the computer keeps its ordinary name. After Yes the launch goes on as it does for a player.
TEST_F(LaunchSequenceTest, DeveloperAnsweringYesGetsBothPasses) {
    admin = "vorsa";
    window.chooseNext(listChoice("Main", 3));
    window.boxes().expectBox(updateQuestionBox, MessageAnswer::Yes);
    ASSERT_EQ(run(), Outcome::Launched);

    EXPECT_TRUE(passesRan());
    EXPECT_EQ(readFile(folder / "Main.files/world.map"), "the main world");
    EXPECT_TRUE(waitForRun(folder / "client3.exe"));
}

// A failure to start the client is not passed on to the caller. The sequence shows it in a box and
// then ends the program.
TEST_F(LaunchSequenceTest, MissingClientShowsTheErrorBoxAndEnds) {
    fs::remove(folder / "client3.exe");
    window.chooseNext({"127.0.0.1", 6015, "Main", site.url("/main"), true, false, 3});
    // Answers whichever box comes next, so the box itself is compared afterwards, once its text
    // can be built from the folder's path.
    window.boxes().answerNext(MessageAnswer::Ok);
    ASSERT_EQ(run(), Outcome::Ended);

    const MessageBox expected{"Error_cmdAgree_Click : Starting the client " +
                                  (folder / "client3.exe").string() + ": file not found",
                              "Patchmere", MessageButtons::Ok, MessageIcon::None};
    EXPECT_EQ(window.boxes().boxes(), std::vector<MessageBox>{expected});
    // The windows are closed only after a client has started; this run finishes with "end"
    // instead.
    EXPECT_FALSE(window.contains("close"));
    EXPECT_EQ(window.log().back(), "end");
}

// A server name from connect.ini must not lead the files folder out of the program folder.
TEST_F(LaunchSequenceTest, UnsafeServerNamesAreRefusedBeforeAnythingIsTouched) {
    // Covers separators of both kinds, drive prefixes and reserved Windows device names in mixed
    // case. All of them are refused on each platform the tests run on, so a list cannot be
    // harmless on one system and harmful on another.
    const std::string names[] = {"../outside", "..\\outside", "a/b",  "a\\b", "/",   "\\",     "C:",
                                 "C:outside",  "CON",         "lpt1", "Nul",  "a:b", "conout$"};
    for (const std::string& name : names) {
        window.chooseNext(listChoice(name, 0));
        window.boxes().answerNext(MessageAnswer::Ok);
        ASSERT_EQ(run(), Outcome::Ended) << name;

        // Boxes pile up over the loop, so the newest one belongs to this name.
        const MessageBox box = window.boxes().boxes().back();
        EXPECT_EQ(box.text.rfind("Error_cmdAgree_Click : ", 0), 0u) << box.text;
        // The message quotes the refused name as it was given, so the player can see which entry
        // caused it.
        EXPECT_NE(box.text.find("\"" + name + "\""), std::string::npos) << box.text;
        EXPECT_EQ(box.title, "Patchmere");
        // Checked after each name, so a folder created by one of them is reported under that name.
        // connect.ini belongs to the expected content because it is fetched before the choice.
        EXPECT_EQ(folderContent(folder.path()),
                  (std::set<std::string>{"connect.ini", "client.exe", "client2.exe", "client3.exe"}))
            << name;
    }
    // Where "../outside" would have led: appending ".files" and resolving it against the program
    // folder gives outside.files next to that folder.
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "outside.files"));
    // Where "/" would have led: "/.files" is an absolute path, and joining it to the program
    // folder with operator/ would drop the folder entirely on POSIX systems.
    EXPECT_FALSE(fs::exists("/.files"));
    EXPECT_FALSE(passesRan());
    EXPECT_FALSE(hasRun(folder / "client.exe"));
}

TEST_F(LaunchSequenceTest, WindowsClientWithoutWineCannotBeRunHere) {
    writeFile(folder / "client.exe", std::string("MZ\x90\0\x03\0\0\0", 8));
    window.chooseNext(localChoice());
    window.boxes().answerNext(MessageAnswer::Ok);
    ASSERT_EQ(run(), Outcome::Ended);

    // Only the beginning of the message and the words "cannot be run here" are fixed; what stands
    // between them may change.
    const std::string text = window.boxes().boxes().back().text;
    EXPECT_EQ(text.rfind("Error_cmdAgree_Click : Starting the client " + (folder / "client.exe").string(), 0),
              0u);
    EXPECT_NE(text.find("cannot be run here"), std::string::npos) << text;
}

TEST_F(LaunchSequenceTest, WindowsClientRunsThroughWineWhenItIsInstalled) {
    writeFile(folder / "client.exe", std::string("MZ\x90\0\x03\0\0\0", 8));
    installStandIn(wineFolder / "wine");
    window.chooseNext(localChoice());
    ASSERT_EQ(run(), Outcome::Launched);

    const auto started = waitForRun(wineFolder / "wine");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->workingFolder, folder.path());
    // Wine receives the client's path first and then the client's own argument, as two separate
    // arguments.
    EXPECT_EQ(started->arguments,
              (std::vector<std::string>{(folder / "client.exe").string(), "127.0.0.1:6015"}));
}

// The launcher's update of itself within the launch: when it happens and what the player sees.
class LauncherSelfUpdateTest : public LaunchSequenceTest {
protected:
    // Instead of the client: notes what stood at the launcher's name when the client was started.
    class NotingStarter : public ProcessStarter {
    public:
        // Takes the path whose content is to be noted when the client is started.
        explicit NotingStarter(fs::path launcher) : m_launcher(std::move(launcher)) {}
        // Runs no program. The launcher's file is read inside this call because reading it after
        // the run could not tell a switch made before the client's start from one made after it.
        void start(const fs::path& program, const std::string& argument, const fs::path&) override {
            started = program.filename().string() + " " + argument;
            launcherAtStart = readFile(m_launcher);
        }
        // File name and argument joined by a blank; stays empty until a start happens.
        std::string started;
        std::string launcherAtStart;

    private:
        fs::path m_launcher;
    };

    // Installs launcher 1.06 and offers 1.10 next to the primary files. Setting launcher is what
    // turns the self-update on, and clientStarter puts the noting starter in place of the real
    // one.
    LauncherSelfUpdateTest() {
        writeFile(running, oldLauncher);
        launcher = LauncherIdentity{running, *LauncherVersion::parse("1.06"), thisPlatform(), {}};
        testkit::publishLauncherChannel(site.server().root() / "update", newLauncher, "1.10", thisPlatform());
        clientStarter = starter;
    }

    // Where in the order of requests urlPath came first; the number of requests when it never came.
    std::size_t requestIndex(const std::string& urlPath) {
        // Held in a local so that both iterators belong to the same list. A request that never
        // came yields the list's size, which is above every real index, so it cannot pass as the
        // smaller side of EXPECT_LT.
        const auto requests = site.server().requests();
        return static_cast<std::size_t>(std::find(requests.begin(), requests.end(), urlPath) - requests.begin());
    }
    // The same rule for window calls: an entry that was not logged yields the log's size.
    std::size_t logIndex(const std::string& entry) const {
        const auto& log = window.log();
        return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
    }

    // Must stay above starter, whose initializer copies this path, because members are initialized
    // in the order of their declaration. The folder is ready by then, since it belongs to the base
    // class.
    const fs::path running = folder / (thisPlatform() == LauncherPlatform::Windows ? "patchmere.exe" : "patchmere");
    // The two texts differ only in their label, which is enough to tell by content which launcher
    // stands at the name.
    const std::string oldLauncher = testkit::programBytes(testkit::nativeProgramKind(), "launcher 1.06");
    const std::string newLauncher = testkit::programBytes(testkit::nativeProgramKind(), "launcher 1.10");
    // The path under which the site sees the launcher's description being requested; used to tell
    // whether the channel was asked.
    const std::string description = "/update/" + launcherDescriptionName(thisPlatform());
    std::shared_ptr<NotingStarter> starter = std::make_shared<NotingStarter>(running);
};

// The download and the switch are separate steps. The new launcher is fetched between the primary
// and the secondary pass, but takes over the name only once the secondary pass is done.
TEST_F(LauncherSelfUpdateTest, ANewerLauncherComesAfterThePrimaryPassAndTakesItsNameJustBeforeTheClientStarts) {
    window.chooseNext(listChoice("Main", 3));
    ASSERT_EQ(run(), Outcome::Launched);

    // Read as a chain: primary manifest, primary file, launcher description, launcher container,
    // secondary manifest. Each middle link is the larger side of one check and the smaller side of
    // the next, so a missing one fails.
    EXPECT_LT(requestIndex("/update/MASTER1.DAT"), requestIndex(description));
    EXPECT_LT(requestIndex("/update/common.dat.zlib"), requestIndex(description));
    EXPECT_LT(requestIndex(description), requestIndex("/update/" + launcherContainerName(thisPlatform())));
    EXPECT_LT(requestIndex("/update/" + launcherContainerName(thisPlatform())), requestIndex("/main/MASTER2.DAT"));
    EXPECT_LT(logIndex("status:Primary Update Complete"), logIndex("status:Downloading launcher 1.10 . . ."));
    EXPECT_LT(logIndex("status:Launcher 1.10 starts next time"), logIndex("status:Getting secondary file info..."));
    EXPECT_EQ(window.log().back(), "close");
    EXPECT_TRUE(window.boxes().boxes().empty()) << "the player sees no box";

    EXPECT_EQ(starter->started, "client3.exe Main.files");
    // Compared with what the starter read at the moment of the start, not with the file as it is
    // after the run.
    EXPECT_EQ(starter->launcherAtStart, newLauncher) << "switched in before the client starts";
    EXPECT_EQ(readFile(folder / "Main.files/world.map"), "the main world") << "the run went on as ever";
}

// Three ways to reach the client without a completed primary pass. In each the launcher must
// neither ask for a description nor leave a staged file behind.
TEST_F(LauncherSelfUpdateTest, WithoutACompletedPrimaryPassTheChannelIsNotAsked) {
    enum class Way { Local, DeveloperDeclines, PrimaryFilesSkipped };
    // All three share one fixture, so the order counts: the fault set for the last way stays on
    // the site and would spoil a later one that needs the primary pass.
    for (const Way way : {Way::Local, Way::DeveloperDeclines, Way::PrimaryFilesSkipped}) {
        SCOPED_TRACE(way == Way::Local                ? "Local"
                     : way == Way::DeveloperDeclines ? "a developer declining the update"
                                                     : "the player going on without the primary files");
        switch (way) {
        case Way::Local:
            window.chooseNext(localChoice());
            break;
        case Way::DeveloperDeclines:
            computer = "VORSA-1";
            window.chooseNext(listChoice("Main", 3));
            window.boxes().expectBox(updateQuestionBox, MessageAnswer::No);
            break;
        case Way::PrimaryFilesSkipped:
            // Undoes the previous way's developer name; otherwise the "Update?" question would
            // come up with no answer scripted for it.
            computer = "DESKTOP-17";
            // An empty primary manifest makes the pass fail, and answering Yes to its box goes on
            // to the client all the same.
            site.server().setFault("/update/MASTER1.DAT", testkit::LoopbackServer::Fault::Empty);
            window.chooseNext(listChoice("Main", 3));
            window.boxes().expectBox(testkit::ooohNoooBox, MessageAnswer::Yes);
            break;
        }
        ASSERT_EQ(run(), Outcome::Launched);
        // Requests are remembered across the loop, so this covers the ways already run as well.
        EXPECT_FALSE(site.requested(description));
        EXPECT_EQ(starter->launcherAtStart, oldLauncher);
        EXPECT_EQ(readFile(running), oldLauncher);
        EXPECT_FALSE(fs::exists(stagedExecutablePath(running)));
    }
}

// The secondary manifest fails after the new launcher has been fetched, and No ends the program.
// Since the switch belongs to the client's start, it must not happen here.
TEST_F(LauncherSelfUpdateTest, ARunThatEndsBeforeTheClientLeavesTheRunningLauncherInPlace) {
    site.server().setFault("/main/MASTER2.DAT", testkit::LoopbackServer::Fault::Empty);
    window.chooseNext(listChoice("Main", 3));
    window.boxes().expectBox(testkit::ooohNoooBox, MessageAnswer::No);
    ASSERT_EQ(run(), Outcome::Ended);

    // Shows that the update was really under way, so the unchanged launcher below is not just the
    // result of never having asked.
    EXPECT_TRUE(site.requested(description));
    EXPECT_EQ(readFile(running), oldLauncher);
    EXPECT_TRUE(starter->started.empty());
    // The new launcher waited for the switch; the next start clears it, and the next run fetches it again.
    removeLauncherLeftovers(*launcher);
    EXPECT_FALSE(fs::exists(stagedExecutablePath(running)));
}

// A launcher built with a public key, on the same loopback site, signed with the matching key.
class SignedLaunchTest : public LaunchSequenceTest {
protected:
    // The members declared below, key included, are ready before this body runs. The sequence file
    // lives in a folder of its own, so it does not appear when a test compares the program
    // folder's content.
    SignedLaunchTest() {
        verifier = std::make_shared<SignatureVerifier>(
            key.publicKey(), std::make_shared<SequenceFile>(settingsFolder / "seq"));
    }
    // Signs the files as they are at this moment with sequence number 1. Tests that tamper with a
    // file must do so afterwards, or the signature would cover the changed bytes.
    void signSite() {
        const fs::path root = site.server().root();
        // These two belong to no particular server and are signed without a name, while each
        // secondary manifest below is signed for the server it serves.
        for (const char* file : {"update/connect.ini", "update/MASTER1.DAT"})
            signPublished(root / file, key, 1);
        signPublished(root / "main" / "MASTER2.DAT", key, 1, "Main");
        signPublished(root / "big" / "MASTER2.DAT", key, 1, "Big");
    }
    fs::path published(const std::string& file) { return site.server().root() / file; }

    testkit::TempDir settingsFolder;
    // Made anew for each test; the verifier gets its public half and signSite() signs with the
    // secret one.
    SecretKey key = generateSecretKey();
};

// The counterpart to the refusals below: with matching signatures the launch shows no box and
// installs the files of both passes.
TEST_F(SignedLaunchTest, ASignedSiteInstallsAndLaunches) {
    signSite();
    window.chooseNext(listChoice("Main", 0));
    ASSERT_EQ(run(), Outcome::Launched);
    EXPECT_EQ(window.boxes().boxes().size(), 0u);
    EXPECT_EQ(readFile(folder / "connect.ini"), serverList);
    EXPECT_EQ(readFile(folder / "common.dat"), "common files");
    EXPECT_EQ(readFile(folder / "Main.files" / "world.map"), "the main world");
    EXPECT_TRUE(waitForRun(folder / "client.exe"));
}

// The secondary pass expects the chosen server's name: another server's manifest, signed with the
// same key, installs nothing in the chosen server's folder.
TEST_F(SignedLaunchTest, AnotherServersManifestAtTheChosenServersURLIsRefused) {
    signSite();
    window.boxes().expectBox(testkit::lastChanceBox, MessageAnswer::No);
    // The name says Main but the URL leads to the files signed for Big. The key and the signature
    // are in order, so only the name can give the mismatch away.
    window.chooseNext(listChoice("Main", 0, "/big"));
    EXPECT_EQ(run(), Outcome::Ended);
    EXPECT_EQ(readFile(folder / "common.dat"), "common files") << "the primary pass holds";
    // The folder was made before the secondary pass, so it exists, but nothing was put into it.
    EXPECT_TRUE(fs::is_empty(folder / "Main.files"));
    // The refusal comes before any file named in the manifest is requested.
    EXPECT_FALSE(site.requested("/big/world.map.zlib"));
}

// A server list that fails its signature counts as not fetched: the old list is offered, whole.
struct SignedListCase {
    // tamper is a plain function pointer, so the lambdas in the table cannot capture anything; the
    // site's key is passed in for the row that needs it.
    const char* name;
    void (*tamper)(const fs::path& connectIni, const SecretKey& siteKey);
};

class SignedServerListTest : public SignedLaunchTest, public testing::WithParamInterface<SignedListCase> {};

TEST_P(SignedServerListTest, FallsBackToTheOldListAndKeepsItWhole) {
    signSite();
    // Must follow signSite(), since it spoils a signature that was good until then.
    GetParam().tamper(published("update/connect.ini"), key);
    writeFile(folder / "connect.ini", "NAME=Old\r\n");
    window.boxes().expectBox(oldServerListBox, MessageAnswer::No);
    EXPECT_EQ(run(), Outcome::Ended);
    EXPECT_EQ(readFile(folder / "connect.ini"), "NAME=Old\r\n");
    // The folder listing also shows that no signature or half-checked download was left beside the
    // old list.
    EXPECT_EQ(folderContent(folder.path()),
              (std::set<std::string>{"connect.ini", "client.exe", "client2.exe", "client3.exe"}));
}

// The same tampering with nothing to fall back on: the rejected list must not be saved, and the
// program ends after the box.
TEST_P(SignedServerListTest, WithoutAnOldListTheProgramEnds) {
    signSite();
    GetParam().tamper(published("update/connect.ini"), key);
    window.boxes().expectBox(noServerListBox, MessageAnswer::Ok);
    EXPECT_EQ(run(), Outcome::Ended);
    EXPECT_FALSE(fs::exists(folder / "connect.ini"));
}

INSTANTIATE_TEST_SUITE_P(Tampered, SignedServerListTest,
                         testing::Values(SignedListCase{"Unsigned",
                                                        [](const fs::path& file, const SecretKey&) {
                                                            // The signature lies beside its file under the same
                                                            // name plus ".sig".
                                                            fs::remove(file.string() + ".sig");
                                                        }},
                                         SignedListCase{"FlippedListByte",
                                                        [](const fs::path& file, const SecretKey&) {
                                                            // Changes the list after it was signed, so its
                                                            // content no longer matches an otherwise intact
                                                            // signature.
                                                            flipByte(file, 3);
                                                        }},
                                         SignedListCase{"FlippedSignatureByte",
                                                        [](const fs::path& file, const SecretKey&) {
                                                            flipByte(file.string() + ".sig", 200);
                                                        }},
                                         SignedListCase{"AnotherKey",
                                                        [](const fs::path& file, const SecretKey&) {
                                                            // The signature is well formed and fits the file,
                                                            // but its key is not the one the launcher was built
                                                            // with.
                                                            signPublished(file,
                                                                                      generateSecretKey(), 1);
                                                        }},
                                         SignedListCase{"SignedForAServersSite",
                                                        [](const fs::path& file, const SecretKey& siteKey) {
                                                            // Signed with the right key but under a server's
                                                            // name, while the server list is expected to carry
                                                            // none. The number 2 is above the 1 from signSite(),
                                                            // so it is not an older signature that gets refused
                                                            // here.
                                                            signPublished(file, siteKey, 2,
                                                                                      "Main");
                                                        }}),
                         [](const auto& testRow) { return std::string(testRow.param.name); });

// A launcher with a key on a site that signs nothing: every step refuses through its usual
// prompt, and a player who goes on anyway starts the client over untouched files.
TEST_F(SignedLaunchTest, OnAnUnsignedSiteEveryStepRefusesThroughItsPrompt) {
    // signSite() is deliberately not called. An old list must be there, because without one the
    // launch would end at the first box.
    writeFile(folder / "connect.ini", serverList);
    // The three answers are used in the order of the steps: the server list, the primary pass, the
    // secondary pass. Each Yes goes on without the refused files.
    window.boxes().expectBox(oldServerListBox, MessageAnswer::Yes);
    window.boxes().expectBox(testkit::lastChanceBox, MessageAnswer::Yes);
    window.boxes().expectBox(testkit::lastChanceBox, MessageAnswer::Yes);
    window.chooseNext(listChoice("Main", 0));
    ASSERT_EQ(run(), Outcome::Launched);
    EXPECT_FALSE(fs::exists(folder / "common.dat"));
    // A refused manifest is not left in the program folder either.
    EXPECT_FALSE(fs::exists(folder / "MASTER1.DAT"));
    EXPECT_FALSE(fs::exists(folder / "MASTER2.DAT"));
    EXPECT_TRUE(fs::is_empty(folder / "Main.files"));
    EXPECT_TRUE(waitForRun(folder / "client.exe"));
}

} // namespace
} // namespace patchmere::apptest
