/*
 * Checks how a local file is judged against its manifest entry: by size and by time to the minute,
 * not by content. Asked about the server folder, the check first moves a copy left in the program
 * folder over there and then judges the result, unless the name is one the launcher needs for
 * itself. So the question can change the disk, and the tests look at both folders afterwards. Most
 * go through the engine; the table of launcher names builds FileCurrency directly to choose the
 * launcher's name. Two more run whole passes to show that the rules settle without repeated
 * downloads.
 */
#include "UpdateEngineFixture.h"

#include "support/modFileTime.h"
#include "testkit/FileIdentity.h"
#include "update/FileCurrency.h"

#include <ostream>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::PublishedFile;
using testkit::UpdateEngineTest;
using Fault = LoopbackServer::Fault;


// ---------------------------------------------------------------------------------------------
// IsFileCurrent

struct CurrencyCase {
    const char* name;
    friend void PrintTo(const CurrencyCase& row, std::ostream* out) { *out << row.name; }
    std::string entryName;
    // What stands at the entry's path before the check. The enum is unscoped, so rows write
    // CurrencyCase::File.
    enum { Nothing, File, Folder } local = File;
    // Difference from the 10 bytes the entry states. It must not go below -1, because 1 +
    // sizeDelta is converted to an unsigned length.
    int sizeDelta = 0;
    // Both stamps default to the same time, so a row that gives just its names describes a file
    // that is current.
    CalendarTime localStamp = testkit::publishedStamp;
    CalendarTime entryStamp = testkit::publishedStamp;
    bool current = true;
};

class IsFileCurrentTest : public UpdateEngineTest, public ::testing::WithParamInterface<CurrencyCase> {};

TEST_P(IsFileCurrentTest, ComparesSizeAndTimeToTheMinute) {
    const CurrencyCase& c = GetParam();
    const std::string content = "0123456789";
    // Nine digits plus 1 + sizeDelta letters: 0 gives 10 bytes, 1 gives 11 and -1 gives 9. The
    // tenth byte is an x and not the 9 of the original text, which makes no difference to the
    // verdict.
    if (c.local == CurrencyCase::File)
        testkit::placeLocal(
            program.path(), c.entryName,
            content.substr(0, 9) + std::string(static_cast<std::size_t>(1 + c.sizeDelta), 'x'), c.localStamp);
    if (c.local == CurrencyCase::Folder)
        fs::create_directories(entryPathOf(program.path(), c.entryName));
    const FileEntry entry{c.entryName, 10, 20, 0, c.entryStamp};
    EXPECT_EQ(engine.IsFileCurrent(entry, program.path()), c.current);
}

// Rows read: test name, entry name, what is on disk, size difference, local time, entry time,
// verdict. In KeysThatCollide, 1 November and 11 January 2004 at 3:05 both run together as
// 200411135 and so count as equal. HiddenFile matches in size and time, yet a name starting with a
// dot is not current. The empty stamps belong to rows that place no file.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsFileCurrentTest,
    ::testing::Values(
        CurrencyCase{"Missing", "a.txt", CurrencyCase::Nothing, 0, {}, testkit::publishedStamp, false},
        CurrencyCase{"SameSizeAndMinute", "a.txt"}, CurrencyCase{"InASubfolder", "maps\\a.map"},
        CurrencyCase{"OnlySecondsDiffer", "a.txt", CurrencyCase::File, 0, {2004, 1, 0, 11, 3, 5, 42, 500}},
        CurrencyCase{"MinuteDiffers",
                     "a.txt",
                     CurrencyCase::File,
                     0,
                     {2004, 1, 0, 11, 3, 6, 0, 0},
                     testkit::publishedStamp,
                     false},
        CurrencyCase{"YearDiffers",
                     "a.txt",
                     CurrencyCase::File,
                     0,
                     {2005, 1, 0, 11, 3, 5, 0, 0},
                     testkit::publishedStamp,
                     false},
        CurrencyCase{"OneByteLonger", "a.txt", CurrencyCase::File, 1, testkit::publishedStamp,
                     testkit::publishedStamp, false},
        CurrencyCase{"OneByteShorter", "a.txt", CurrencyCase::File, -1, testkit::publishedStamp,
                     testkit::publishedStamp, false},
        // Year, month, day, hour and minute run together without separators.
        CurrencyCase{"KeysThatCollide",
                     "a.txt",
                     CurrencyCase::File,
                     0,
                     {2004, 11, 0, 1, 3, 5, 0, 0},
                     {2004, 1, 0, 11, 3, 5, 0, 0},
                     true},
        CurrencyCase{"HiddenFile", ".settings", CurrencyCase::File, 0, testkit::publishedStamp,
                     testkit::publishedStamp, false},
        CurrencyCase{
            "FolderInItsPlace", "a.txt", CurrencyCase::Folder, 0, {}, testkit::publishedStamp, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(UpdateEngineTest, CopyLeftInTheProgramFolderMovesIntoTheServerFolder) {
    const FileEntry entry{"maps\\a.map", 10, 20, 0, testkit::publishedStamp};
    testkit::placeLocal(program.path(), entry.Name, "0123456789");
    // Placing this file also creates the server folder, without which the move would fail. The
    // maps subfolder does not exist there yet, so the move has to make it.
    testkit::placeLocal(serverFolder(), "other.txt", "stays");

    EXPECT_TRUE(engine.IsFileCurrent(entry, serverFolder()));
    EXPECT_EQ(testkit::readFile(serverFolder() / "maps" / "a.map"), "0123456789");
    EXPECT_FALSE(fs::exists(program / "maps" / "a.map"));
}

TEST_F(UpdateEngineTest, MovedCopyReplacesTheServerFolderCopyAndIsJudgedThere) {
    const FileEntry entry{"a.txt", 10, 20, 0, testkit::publishedStamp};
    // Both copies have the right size, but this one is from 2001. Judged before the move, the
    // server folder's copy would have passed.
    testkit::placeLocal(program.path(), entry.Name, "0123456789", {2001, 1, 0, 1, 1, 1, 0, 0});
    testkit::placeLocal(serverFolder(), entry.Name, "0123456789");

    EXPECT_FALSE(engine.IsFileCurrent(entry, serverFolder()));
    // The year tells which of the two copies survived, as their contents are equal.
    EXPECT_EQ(modFileTime::ReadFileTime(serverFolder() / "a.txt", modFileTime::LastWriteTime).Year, 2001);
    EXPECT_FALSE(fs::exists(program / "a.txt"));
}

// One name found in the program folder while the server folder is being checked, and whether it
// may be moved out.
struct LeftOverCase {
    const char* name;
    friend void PrintTo(const LeftOverCase& row, std::ostream* out) { *out << row.name; }
    std::string entryName;
    // Also the expected verdict: a moved file matches its entry, while one that stays is missing
    // from the server folder and so not current.
    bool moves;
    /// The launcher as a game may rename it.
    std::string launcherName = "Tidewell.exe";
};

class LeftOverTest : public UpdateEngineTest, public ::testing::WithParamInterface<LeftOverCase> {};

// The launcher's own files stay where it needs them, whatever a server's manifest says.
TEST_P(LeftOverTest, MovesOnlyWhatTheLauncherDoesNotNeed) {
    const LeftOverCase& c = GetParam();
    const FileEntry entry{c.entryName, 10, 20, 0, testkit::publishedStamp};
    testkit::placeLocal(program.path(), c.entryName, "0123456789");
    // Needed for the rows that expect no move: without the folder a failed move would count as
    // current and blur the two outcomes.
    fs::create_directories(serverFolder());

    // Built directly so that the row sets the launcher's name; by default it would be that of the
    // running test program.
    const FileCurrency currency{program.path(), c.launcherName};
    EXPECT_EQ(currency.isCurrent(entry, serverFolder()), c.moves);
    EXPECT_EQ(fs::exists(entryPathOf(program.path(), c.entryName)), !c.moves);
    EXPECT_EQ(fs::exists(entryPathOf(serverFolder(), c.entryName)), c.moves);
}

// The names are compared whole and without regard to case, and just at the top of the program
// folder: Client3.EXE stays, while client.exe.bak and bin\client.exe move. The launcher's name
// adds to the fixed ones, so with an empty name Tidewell.exe moves but patchmere.exe still stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOverTest,
    ::testing::Values(LeftOverCase{"Client", "client.exe", false},
                      LeftOverCase{"NumberedClientAnyCase", "Client3.EXE", false},
                      LeftOverCase{"ServerList", "CONNECT.ini", false},
                      LeftOverCase{"PrimaryManifest", "MASTER1.DAT", false},
                      LeftOverCase{"SecondaryManifest", "master2.dat", false},
                      LeftOverCase{"Launcher", "patchmere.exe", false},
                      LeftOverCase{"LauncherWithoutExtension", "patchmere", false},
                      LeftOverCase{"RenamedLauncher", "Tidewell.exe", false},
                      LeftOverCase{"RenamedLauncherAnyCase", "TIDEWELL.exe", false},
                      LeftOverCase{"RenamedLauncherInASubfolder", "bin\\Tidewell.exe", true},
                      LeftOverCase{"AnotherLaunchersName", "Tidewell.exe", true, "Harbor.exe"},
                      LeftOverCase{"NoNameOfItsOwn", "Tidewell.exe", true, ""},
                      LeftOverCase{"FixedNamesWithoutAName", "patchmere.exe", false, ""},
                      LeftOverCase{"ClientNameInASubfolder", "bin\\client.exe", true},
                      LeftOverCase{"ClientBackup", "client.exe.bak", true},
                      LeftOverCase{"OtherExecutable", "tools.exe", true},
                      LeftOverCase{"PlainData", "data.pak", true}),
    [](const auto& row) { return std::string(row.param.name); });

// By default the running program's file stays, whatever it is called: the server's copy of it is
// downloaded into the server's folder instead of taking the program folder's.
TEST_F(UpdateEngineTest, SecondaryPassLeavesTheRunningProgramsOwnFile) {
    const std::string ownName = FileCurrency::runningLauncherName();
    // An empty name would reserve nothing, and there would be no file to publish under it.
    ASSERT_FALSE(ownName.empty());
    publishSecondary({{ownName, "the server's copy"}});
    fs::create_directories(serverFolder());
    // The text differs from the server's, so the checks below can tell which copy lies in which
    // folder.
    testkit::placeLocal(program.path(), ownName, "the running launcher");

    EXPECT_EQ(runSecondary(), PassOutcome::Completed);
    EXPECT_EQ(testkit::readFile(program / ownName), "the running launcher");
    EXPECT_EQ(testkit::readFile(serverFolder() / ownName), "the server's copy");
}

// A file both manifests list lives in both folders: each pass installs its own copy, so the next
// launch finds everything current and downloads nothing.
TEST_F(UpdateEngineTest, SharedAndLauncherFilesAreInstalledFromTheServerAndSettle) {
    // The four files take different routes: client.exe is a launcher name, shared.dat is listed by
    // both manifests, left.dat by the secondary one alone, and connect.ini, placed below, by
    // neither.
    const std::vector<PublishedFile> primaryFiles{{"client.exe", "primary client"},
                                                  {"shared.dat", "primary shared"}};
    const std::vector<PublishedFile> secondaryFiles{{"client.exe", "server client"},
                                                    {"shared.dat", "server shared"},
                                                    {"left.dat", "left behind by an older layout"}};
    publishPrimary(primaryFiles);
    publishSecondary(secondaryFiles);
    fs::create_directories(serverFolder());
    testkit::placeLocal(program.path(), "connect.ini", "[servers]");
    // Same content as the server's file, so once moved it is current and needs no download.
    testkit::placeLocal(program.path(), "left.dat", secondaryFiles[2].content);

    // The primary pass runs first, so its client.exe and shared.dat already lie in the program
    // folder when the secondary pass looks for copies to move.
    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    runSecondary();
    EXPECT_EQ(window.lastStatus(), "Update Complete");
    EXPECT_EQ(testkit::readFile(program / "client.exe"), "primary client");
    // shared.dat is no launcher name, yet it stays where left.dat is moved; what sets them apart
    // is that the primary manifest lists it.
    EXPECT_EQ(testkit::readFile(program / "shared.dat"), "primary shared");
    EXPECT_EQ(testkit::readFile(program / "connect.ini"), "[servers]");
    // The secondary manifest is kept in the program folder, not beside the server's files.
    EXPECT_TRUE(fs::exists(program / "MASTER2.DAT"));
    EXPECT_FALSE(fs::exists(program / "left.dat"));
    for (const auto& file : secondaryFiles)
        EXPECT_EQ(testkit::readFile(serverFolder() / file.name), file.content) << file.name;
    // Sorted, so the order of the downloads does not matter. left.dat is absent because its copy
    // was moved instead of fetched.
    EXPECT_EQ(sortedZlibRequests(),
              (std::vector<std::string>{"/srv/client.exe.zlib", "/srv/shared.dat.zlib", "/update/client.exe.zlib",
                                        "/update/shared.dat.zlib"}));

    // A new window starts without a status, so the one checked below must come from the second
    // launch.
    testkit::ScriptedWindow nextWindow;
    UpdateEngine nextLaunch{nextWindow, transfer, program.path(), server.hostAndPort()};
    // Taken before both passes, so one container fetched again by either would raise the count.
    const auto requestsBefore = zlibRequests().size();
    EXPECT_EQ(nextLaunch.UpdatePrimaryFiles(), PassOutcome::Completed);
    nextLaunch.UpdateSecondaryFiles("Srv", secondaryBase());
    EXPECT_EQ(nextWindow.lastStatus(), "Update Complete");
    EXPECT_EQ(zlibRequests().size(), requestsBefore);
}

// True here means that the entry is to be skipped, not that it matched: the file is neither in the
// server folder nor fetched for it.
TEST_F(UpdateEngineTest, FailedMoveLeavesTheEntryAloneForThisPass) {
    const FileEntry entry{"a.txt", 10, 20, 0, testkit::publishedStamp};
    testkit::placeLocal(program.path(), entry.Name, "0123456789");
    // The server folder does not exist, so the move fails: the entry counts as current.
    EXPECT_TRUE(engine.IsFileCurrent(entry, serverFolder()));
    // The failed move must not cost the user the copy that was there.
    EXPECT_EQ(testkit::readFile(program / "a.txt"), "0123456789");
}

} // namespace
} // namespace patchmere
