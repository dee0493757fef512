/*
 * Runs the update engine's primary and secondary passes against a loopback web server and checks
 * outcome, progress, statuses, requests and the files left on disk. A test publishes a manifest
 * with its zlib containers, sets server faults, queues the message box answers in the order the
 * pass will ask for them, and then starts the pass. The two passes differ on a failed download:
 * the primary one retries whatever the user answers and ends the program on a second failure,
 * while the secondary one obeys the answer and offers a last chance. Parameterized tests at the
 * end feed in manifests and server names that must be refused before any listed file is fetched.
 */
#include "UpdateEngineFixture.h"

#include <ostream>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::UpdateEngineTest;
using Fault = LoopbackServer::Fault;

using testkit::downloadErrorBox;
using testkit::fatalErrorBox;
using testkit::fileDownloadErrorBox;
using testkit::lastChanceBox;
using testkit::ooohNoooBox;
using testkit::someFiles;

// ---------------------------------------------------------------------------------------------
// The passes

TEST_F(UpdateEngineTest, PrimaryPassWithThreeCurrentEntries) {
    const auto files = someFiles(3);
    publishPrimary(files);
    // The local copies hold the same content as the published files, so the pass has nothing to
    // fetch. That is why the expected statuses hold "Checking" lines without any "Updating" line.
    for (const auto& file : files)
        testkit::placeLocal(program.path(), file.name, file.content);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    // Progress shows 0, 5 and 10 before the first entry, and the remaining 90 is shared among the
    // entries: 90 / 3 = 30 each, giving 40, 70 and 100.
    EXPECT_EQ(shownProgress(), (std::vector<int>{0, 5, 10, 40, 70, 100}));
    EXPECT_EQ(window.statuses(),
              (std::vector<std::string>{"Getting primary file info...", "Checking primary files...",
                                        "Checking file0 . . .", "Checking file1 . . .",
                                        "Checking maps\\area 2.map . . .", "Primary Update Complete"}));
    EXPECT_TRUE(zlibRequests().empty());
    // The primary manifest is gone after a completed pass, unlike MASTER2.DAT, which the secondary
    // pass keeps.
    EXPECT_FALSE(fs::exists(program / "MASTER1.DAT"));
    EXPECT_TRUE(window.boxes().empty());
    // With no failed download the timeout stays at 2. A retry would have left it at 480, as the
    // failure tests check.
    EXPECT_EQ(transfer.requestTimeout(), 2);
    EXPECT_EQ(engine.fileList().size(), 3u);
}

TEST_F(UpdateEngineTest, PrimaryPassInstallsSevenEntriesTwelvePercentEach) {
    const auto files = someFiles(7);
    const FileList entries = publishPrimary(files);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    // The share per entry is a whole number: 90 / 7 gives 12, so the seven entries reach only 10 +
    // 7 * 12 = 94. The last step to 100 comes from completing the pass, not from an entry.
    EXPECT_EQ(shownProgress(), (std::vector<int>{0, 5, 10, 22, 34, 46, 58, 70, 82, 94, 100}));
    std::vector<std::string> statuses{"Getting primary file info...", "Checking primary files..."};
    // Entries are handled one at a time, so the "Checking" and "Updating" lines of one file stand
    // together before the next file's lines start.
    for (const auto& file : files) {
        statuses.push_back("Checking " + file.name + " . . .");
        statuses.push_back("Updating " + file.name + " . . .");
    }
    statuses.push_back("Primary Update Complete");
    EXPECT_EQ(window.statuses(), statuses);
    // An exact match of names, so a leftover manifest, container or temporary file in the program
    // folder would fail here.
    EXPECT_EQ(testkit::listFiles(program.path()), namesOf(files));
    expectInstalled(program.path(), files, entries);
    EXPECT_EQ(zlibRequests().size(), 7u);
}

TEST_F(UpdateEngineTest, PrimaryPassRetriesWhateverTheAnswerWithTheLongTimeOut) {
    const auto files = someFiles(2);
    const FileList entries = publishPrimary(files);
    // The fault applies to one request only: the first answer for file1 is a byte short and the
    // second is whole. Cancel in the box below does not stop the retry, hence two hits and a
    // completed pass.
    server.setFaultTimes("/update/file1.zlib", Fault::OneByteShort, 1);
    window.expectBox(fileDownloadErrorBox, MessageAnswer::Cancel);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    expectInstalled(program.path(), files, entries);
    EXPECT_EQ(transfer.requestTimeout(), 480);
    EXPECT_EQ(server.hits("/update/file1.zlib"), 2);
}

// Both attempts at file1 fail because setFault, unlike setFaultTimes, takes no count and stays in
// force. A failed request such as "not found" shows its own download error box before the general
// one on each attempt, while a body of the wrong size shows only the general boxes.
TEST_F(UpdateEngineTest, PrimaryPassEndsTheProgramOnASecondFailure) {
    struct Case {
        const char* name;
        Fault fault;
        bool errorBoxes;
    };
    for (const Case c :
         {Case{"size mismatch", Fault::OneByteLong, false}, Case{"not found", Fault::NotFound, true}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own window, transfer and engine, so the 480 timeout and the boxes of
        // the first case cannot satisfy the checks of the second.
        testkit::ScriptedWindow script;
        HttpTransfer run{2};
        UpdateEngine primary(script, run, program.path(), server.hostAndPort());
        publishPrimary(someFiles(3));
        server.setFault("/update/file1.zlib", c.fault);
        // The boxes are queued in the order they must appear: for "not found" that is download
        // error, retry question, download error again, fatal error. For "size mismatch" it is only
        // the retry question and the fatal error.
        if (c.errorBoxes)
            script.expectBox(downloadErrorBox("file1"), MessageAnswer::Ok);
        script.expectBox(fileDownloadErrorBox, MessageAnswer::Cancel);
        if (c.errorBoxes)
            script.expectBox(downloadErrorBox("file1"), MessageAnswer::Ok);
        script.expectBox(fatalErrorBox, MessageAnswer::Ok);

        EXPECT_THROW(primary.UpdatePrimaryFiles(), ProgramEnd);
        EXPECT_TRUE(script.ended());
        EXPECT_EQ(script.unusedAnswers(), 0u);
        EXPECT_EQ(run.requestTimeout(), 480);
        EXPECT_EQ(script.lastStatus(), "Updating file1 . . .");
        // The map is the third entry, after the failing file1, so its absence shows that the pass
        // stopped there.
        EXPECT_FALSE(fs::exists(program / "maps" / "area 2.map"));
    }
}

TEST_F(UpdateEngineTest, SecondaryPassCompletesAndKeepsItsManifest) {
    auto files = someFiles(3);
    // Two entries need no download for different reasons: current.txt already lies in the server's
    // folder, and moved.txt lies in the program folder, from where the pass moves it. Only the
    // other three may cause requests.
    files.push_back({"current.txt", "installed by an earlier run"});
    files.push_back({"moved.txt", "left in the program folder"});
    const FileList entries = publishSecondary(files);
    fs::create_directories(serverFolder());
    testkit::placeLocal(serverFolder(), "current.txt", files[3].content);
    testkit::placeLocal(program.path(), "moved.txt", files[4].content);

    EXPECT_EQ(runSecondary(), PassOutcome::Completed);
    // Five entries take 90 / 5 = 18 each, whether downloaded, moved or already current: 28, 46,
    // 64, 82, 100.
    EXPECT_EQ(shownProgress(), (std::vector<int>{0, 5, 10, 28, 46, 64, 82, 100}));
    EXPECT_EQ(window.statuses().front(), "Getting secondary file info...");
    EXPECT_EQ(window.statuses()[1], "Checking files...");
    EXPECT_EQ(window.lastStatus(), "Update Complete");
    expectInstalled(serverFolder(), files, entries);
    // Compared in sorted order because containers may be fetched ahead, so the order of requests
    // is not part of what is checked. The paths use forward slashes although the status texts show
    // the map's name with a backslash.
    EXPECT_EQ(sortedZlibRequests(),
              (std::vector<std::string>{"/srv/file0.zlib", "/srv/file1.zlib", "/srv/maps/area 2.map.zlib"}));
    // The manifest is kept in the program folder itself; if it were written beside the installed
    // files, this exact listing would fail.
    EXPECT_EQ(testkit::listFiles(program.path() / "Srv.files"), namesOf(files));
    EXPECT_FALSE(fs::exists(program / "moved.txt"));
    EXPECT_TRUE(fs::exists(program / "MASTER2.DAT"));
}

// A server listed without a name, or named "..", still has its files folder inside the program
// folder: ".files" and "...files".
TEST_F(UpdateEngineTest, SecondaryPassForAnUnusualServerNameFillsItsFolder) {
    const auto files = someFiles(2);
    const FileList entries = publishSecondary(files);
    const std::pair<std::string, std::string> rows[] = {{"", ".files"}, {"..", "...files"}};
    for (const auto& [serverName, folderName] : rows) {
        fs::create_directories(program / folderName);
        testkit::ScriptedWindow rowWindow;
        // A new engine and window for each row keep the box check tied to one server name. The
        // transfer and the published site are shared.
        UpdateEngine rowEngine{rowWindow, transfer, program.path(), server.hostAndPort()};

        EXPECT_EQ(rowEngine.UpdateSecondaryFiles(serverName, secondaryBase()), PassOutcome::Completed)
            << serverName;
        EXPECT_EQ(testkit::listFiles(program / folderName), namesOf(files)) << serverName;
        expectInstalled(program / folderName, files, entries);
        EXPECT_TRUE(rowWindow.boxes().empty()) << serverName;
    }
}

// Here Cancel is obeyed, in contrast to the primary pass: file0 is requested once, the program
// ends, and the timeout is still 2 because the longer one comes only with a retry.
TEST_F(UpdateEngineTest, SecondaryPassEndsWhenTheFirstRetryIsRefused) {
    publishSecondary(someFiles(2));
    fs::create_directories(serverFolder());
    server.setFault("/srv/file0.zlib", Fault::OneByteShort);
    window.expectBox(fileDownloadErrorBox, MessageAnswer::Cancel);

    EXPECT_THROW(runSecondary(), ProgramEnd);
    EXPECT_EQ(server.hits("/srv/file0.zlib"), 1);
    EXPECT_EQ(transfer.requestTimeout(), 2);
}

TEST_F(UpdateEngineTest, SecondaryDoubleFailureWithLastChanceYesStopsThePass) {
    const auto files = someFiles(3);
    const FileList entries = publishSecondary(files);
    fs::create_directories(serverFolder());
    server.setFault("/srv/file1.zlib", Fault::OneByteShort);
    window.expectBox(fileDownloadErrorBox, MessageAnswer::Retry);
    window.expectBox(fatalErrorBox, MessageAnswer::Ok);
    window.expectBox(lastChanceBox, MessageAnswer::Yes);

    EXPECT_EQ(runSecondary(), PassOutcome::Skipped);
    EXPECT_EQ(window.lastStatus(), "Updating file1 . . .");
    // Only file0 adds its 90 / 3 = 30, so progress stops at 40; the failed file1 adds nothing.
    EXPECT_EQ(shownProgress(), (std::vector<int>{0, 5, 10, 40}));
    // Entries after the one that failed are neither checked nor installed (one may have been
    // fetched ahead, which nobody sees).
    EXPECT_EQ(testkit::listFiles(serverFolder()), std::set<std::string>{"file0"});
    EXPECT_EQ(server.hits("/srv/file1.zlib"), 2);
}

TEST_F(UpdateEngineTest, SecondaryDoubleFailureWithLastChanceNoEndsTheProgram) {
    publishSecondary(someFiles(1));
    fs::create_directories(serverFolder());
    server.setFault("/srv/file0.zlib", Fault::OneByteShort);
    window.expectBox(fileDownloadErrorBox, MessageAnswer::Retry);
    window.expectBox(fatalErrorBox, MessageAnswer::Ok);
    window.expectBox(lastChanceBox, MessageAnswer::No);
    EXPECT_THROW(runSecondary(), ProgramEnd);
}

struct ShortManifest {
    const char* name;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case name; without
    // it, a failing case would show the struct as raw bytes.
    friend void PrintTo(const ShortManifest& row, std::ostream* out) { *out << row.name; }
    Fault fault;
    MessageAnswer answer;
};

class ShortManifestTest : public UpdateEngineTest, public ::testing::WithParamInterface<ShortManifest> {};

// A manifest of one byte or none leads to a question of its own instead of the last chance box:
// Yes skips the pass and No ends the program. Progress stays at 0 because the question comes
// before the first step to 5, and the short file is not left in the program folder.
TEST_P(ShortManifestTest, OffersToRunTheClientWithoutUpdating) {
    testkit::writeFile(site / "update" / "MASTER1.DAT", "x");
    server.setFault("/update/MASTER1.DAT", GetParam().fault);
    window.expectBox(ooohNoooBox, GetParam().answer);
    if (GetParam().answer == MessageAnswer::Yes)
        EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Skipped);
    else
        EXPECT_THROW(engine.UpdatePrimaryFiles(), ProgramEnd);
    EXPECT_FALSE(fs::exists(program / "MASTER1.DAT"));
    EXPECT_EQ(window.progressValues(), std::vector<int>{0});
}

// The last argument turns each row's name into the test's suffix, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ShortManifestTest,
                         ::testing::Values(ShortManifest{"OneByteYes", Fault::None, MessageAnswer::Yes},
                                           ShortManifest{"OneByteNo", Fault::None, MessageAnswer::No},
                                           ShortManifest{"EmptyYes", Fault::Empty, MessageAnswer::Yes}),
                         [](const auto& row) { return std::string(row.param.name); });

struct PassError {
    const char* name;
    friend void PrintTo(const PassError& row, std::ostream* out) { *out << row.name; }
    // A plain function pointer, so the lambdas in the rows cannot capture anything; they get the
    // site folder as their argument instead.
    void (*prepare)(const fs::path& site);
    bool secondary = false;
    std::string updateBase{}; ///< secondary: "" for the test server's /srv/
    std::string serverName = "Srv";
    std::string reason{}; ///< what the error told before the box says; "" when the row does not check it
};

class PassErrorTest : public UpdateEngineTest, public ::testing::WithParamInterface<PassError> {
protected:
    // Expects a skipped pass, but lets ProgramEnd through to the caller, since the exception
    // leaves before the comparison is made. The test relies on this to use the same call for both
    // the Yes and the No answer.
    void run() {
        if (GetParam().secondary)
            EXPECT_EQ(engine.UpdateSecondaryFiles(GetParam().serverName, GetParam().updateBase.empty()
                                                                             ? secondaryBase()
                                                                             : GetParam().updateBase),
                      PassOutcome::Skipped);
        else
            EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Skipped);
    }
};

TEST_P(PassErrorTest, OffersTheLastChanceAndActsOnNoEntry) {
    GetParam().prepare(site.path());
    // Created for the primary rows too, so the listing below looks at a folder that exists.
    fs::create_directories(serverFolder());
    window.expectBox(lastChanceBox, MessageAnswer::Yes);
    run();
    EXPECT_EQ(window.unusedAnswers(), 0u);
    // Several rows put a valid entry before the refused one. That no container is requested even
    // for the valid entry shows that the manifest is judged as a whole before any entry is acted
    // on.
    EXPECT_TRUE(zlibRequests().empty());
    EXPECT_TRUE(testkit::listFiles(serverFolder()).empty());
    // An ASSERT, because the next line indexes the first error and must not run when there is
    // none.
    ASSERT_EQ(window.errors().size(), 1u);
    EXPECT_NE(window.errors()[0].find(GetParam().reason), std::string::npos) << window.errors()[0];

    // The next run meets the same refusal: nothing is fetched on any run.
    window.expectBox(lastChanceBox, MessageAnswer::No);
    EXPECT_THROW(run(), ProgramEnd);
    EXPECT_TRUE(zlibRequests().empty());
}

// Writes a manifest without publishing containers for its entries, which is enough for rows that
// must be refused before any download.
void writeBadManifest(const fs::path& file, const FileList& entries) {
    fs::create_directories(file.parent_path());
    writeManifest(file, entries);
}

// A site that would serve the container of every entry it lists, the refused name's too.
void publishWithName(const fs::path& folder, const std::string& manifest, const std::string& name) {
    // The refused name comes second, which is why the expected texts speak of "entry 2".
    testkit::publish(folder, {{"ok.txt", "fine"}, {name, "never installed"}}, manifest);
}

// Rows fill PassError by position, so a row that gives a reason must also spell out the defaults
// before it. The rows with a bad server name publish a good manifest, leaving the name as the
// cause of the refusal. "/" as the update base keeps run() from putting the test server's address
// in its place. "master2.dat" is refused although the manifest is MASTER2.DAT, so that comparison
// ignores case.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassErrorTest,
    ::testing::Values(
        PassError{"ManifestNotFound",
                  [](const fs::path&) {
                  }},
        PassError{"CountZero",
                  [](const fs::path& site) {
                      writeBadManifest(site / "update" / "MASTER1.DAT", {});
                  }},
        PassError{"ShorterThanItsCount",
                  [](const fs::path& site) {
                      const auto file = site / "update" / "MASTER1.DAT";
                      writeBadManifest(file, {{"a", 1, 2, 0, {}}, {"b", 1, 2, 0, {}}});
                      std::string bytes = testkit::readFile(file);
                      // Sets the count to 3 while the file still holds just the two entries a and
                      // b, so reading runs out of bytes before the third.
                      bytes[2] = 3;
                      testkit::writeFile(file, bytes);
                  }},
        PassError{"NameOutsideTheFolder",
                  [](const fs::path& site) {
                      writeBadManifest(site / "update" / "MASTER1.DAT",
                                       {{"ok", 1, 2, 0, {}}, {"..\\evil.dll", 1, 2, 0, {}}});
                  }},
        PassError{"SecondaryCountZero",
                  [](const fs::path& site) { writeBadManifest(site / "srv" / "MASTER2.DAT", {}); }, true},
        PassError{
            "SecondaryEmptyUpdateUrl",
            [](const fs::path& site) { testkit::publish(site / "srv", someFiles(1), "MASTER2.DAT"); },
            true, "/"},
        PassError{
            "ServerNameWithASlash",
            [](const fs::path& site) { testkit::publish(site / "srv", someFiles(1), "MASTER2.DAT"); },
            true, "", "../Srv"},
        PassError{
            "ServerNameIsADevice",
            [](const fs::path& site) { testkit::publish(site / "srv", someFiles(1), "MASTER2.DAT"); },
            true, "", "CON"},
        PassError{
            "ServerNameOpensAStream",
            [](const fs::path& site) { testkit::publish(site / "srv", someFiles(1), "MASTER2.DAT"); },
            true, "", "Srv:x"},
        PassError{"NameWindowsCannotHold",
                  [](const fs::path& site) {
                      // AUX is a reserved device name on Windows even with an extension and inside
                      // a subfolder, so "maps\aux.map" cannot be created as a normal file.
                      writeBadManifest(site / "update" / "MASTER1.DAT",
                                       {{"ok", 1, 2, 0, {}}, {"maps\\aux.map", 1, 2, 0, {}}});
                  }},
        PassError{"ServerList",
                  [](const fs::path& site) { publishWithName(site / "update", "MASTER1.DAT", "Connect.INI"); },
                  false,
                  "",
                  "Srv",
                  "entry 2 \"Connect.INI\" is refused: \"Connect.INI\" at the top of the folder is one of the "
                  "launcher's own files"},
        PassError{"Launcher",
                  [](const fs::path& site) { publishWithName(site / "update", "MASTER1.DAT", "PATCHMERE.exe"); },
                  false,
                  "",
                  "Srv",
                  "\"PATCHMERE.exe\" at the top of the folder is one of the launcher's own files"},
        PassError{"SecondaryOwnManifest",
                  [](const fs::path& site) { publishWithName(site / "srv", "MASTER2.DAT", "master2.dat"); },
                  true,
                  "",
                  "Srv",
                  "\"master2.dat\" at the top of the folder is one of the launcher's own files"},
        PassError{"HiddenName",
                  [](const fs::path& site) { publishWithName(site / "update", "MASTER1.DAT", ".hidden"); },
                  false,
                  "",
                  "Srv",
                  "entry 2 \".hidden\" is refused: the name's segment \".hidden\" starts with \".\""},
        PassError{"SecondaryHiddenFolder",
                  [](const fs::path& site) { publishWithName(site / "srv", "MASTER2.DAT", "maps\\.cache\\town.map"); },
                  true,
                  "",
                  "Srv",
                  "the name's segment \".cache\" starts with \".\""},
        PassError{"TrailingSeparator",
                  [](const fs::path& site) { publishWithName(site / "update", "MASTER1.DAT", "sub\\"); },
                  false,
                  "",
                  "Srv",
                  "entry 2 \"sub\\\" is refused: the name holds an empty segment"},
        PassError{"DoubledSeparator",
                  [](const fs::path& site) { publishWithName(site / "update", "MASTER1.DAT", "maps\\\\town.map"); },
                  false,
                  "",
                  "Srv",
                  "the name holds an empty segment"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere
