/*
 * Runs the update engine against real folders and a loopback HTTP server, with the answers to its
 * message boxes scripted in advance. A test publishes containers and a manifest under site, may
 * place local copies under program, queues the boxes it expects, and then calls a currency check,
 * a single download or a whole pass. It judges the result by the files on disk, the requests the
 * server saw, the boxes, statuses and progress. The currency check is more than a query, since it
 * can move a file from the program folder into a server's folder. A pass that gives up returns
 * Skipped or throws ProgramEnd, depending on the scripted answers.
 */
#include "testkit/UpdateSite.h"

#include "support/modFileTime.h"
#include "testkit/EngineBoxes.h"
#include "testkit/FileIdentity.h"
#include "testkit/LoopbackServer.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "update/FileCurrency.h"
#include "update/Manifest.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <ostream>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::PublishedFile;
using Fault = LoopbackServer::Fault;

using testkit::fatalErrorBox;
using testkit::fileDownloadErrorBox;
using testkit::lastChanceBox;
using testkit::ooohNoooBox;

// The box carries the name as the manifest spells it, backslashes included, so callers pass
// maps\data.bin and not maps/data.bin.
MessageBox downloadErrorBox(const std::string& name) {
    return {"Error_DownloadFile on file " + name, "", MessageButtons::Ok, MessageIcon::None};
}

// The names cover both layouts: indexes 0 and 1 give file0 and file1 at the top level, index 2
// gives maps\area 2.map. The sizes grow by 977 bytes from 1000, so no two files of a set have the
// same length.
std::vector<PublishedFile> someFiles(int count) {
    std::vector<PublishedFile> files;
    for (int i = 0; i < count; ++i) {
        const std::string name =
            i % 3 == 2 ? "maps\\area " + std::to_string(i) + ".map" : "file" + std::to_string(i);
        files.push_back({name, testkit::patterned(1000 + 977 * static_cast<std::size_t>(i),
                                                     static_cast<unsigned>(i))});
    }
    return files;
}

class UpdateEngineTest : public ::testing::Test {
protected:
    // The folder here and the path in primaryBase() have to agree, because server serves site as
    // its root. The returned entries carry the sizes and times the manifest states, for later
    // checks with IsFileCurrent.
    FileList publishPrimary(const std::vector<PublishedFile>& files) {
        return testkit::publish(site / "update", files, "MASTER1.DAT");
    }
    FileList publishSecondary(const std::vector<PublishedFile>& files) {
        return testkit::publish(site / "srv", files, "MASTER2.DAT");
    }
    std::string primaryBase() const { return server.url("/update/"); }
    std::string secondaryBase() const { return server.url("/srv/"); }
    // The engine derives this folder from the server name by appending .files, so it belongs to
    // the name Srv that runSecondary() passes.
    fs::path serverFolder() const { return program / "Srv.files"; }
    PassOutcome runSecondary() { return engine.UpdateSecondaryFiles("Srv", secondaryBase()); }

    // The values the bar showed: setting the value it already has changes nothing on screen.
    std::vector<int> shownProgress() const {
        // Repeats are dropped only when they are neighbours: 0, 5, 5, 10 becomes 0, 5, 10, while a
        // bar that went back to an earlier value would still show up.
        std::vector<int> shown;
        for (int value : window.progressValues())
            if (shown.empty() || shown.back() != value)
                shown.push_back(value);
        return shown;
    }
    // Requests stay in order of arrival and repeats are kept, so a retried container appears
    // twice. The manifests are requested without .zlib and are left out.
    std::vector<std::string> zlibRequests() const {
        std::vector<std::string> result;
        for (const auto& path : server.requests())
            if (path.ends_with(".zlib"))
                result.push_back(path);
        return result;
    }
    // Downloads may run ahead of the pass, so only which containers were asked for is fixed.
    std::vector<std::string> sortedZlibRequests() const {
        auto result = zlibRequests();
        std::sort(result.begin(), result.end());
        return result;
    }
    // Converts to forward slashes because testkit::listFiles reports maps/area 2.map where the
    // manifest says maps\area 2.map.
    static std::set<std::string> namesOf(const std::vector<PublishedFile>& files) {
        std::set<std::string> result;
        for (const auto& file : files) {
            std::string name = file.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            result.insert(name);
        }
        return result;
    }
    // entries[i] has to describe files[i], in the same order. The content is compared before
    // IsFileCurrent runs, because that call may itself move a copy from the program folder into
    // folder.
    void expectInstalled(const fs::path& folder, const std::vector<PublishedFile>& files,
                         const FileList& entries) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(testkit::readFile(entryPathOf(folder, files[i].name)), files[i].content)
                << files[i].name;
            // A hidden file always counts as missing, so it is never current.
            if (!files[i].name.starts_with(".")) {
                EXPECT_TRUE(engine.IsFileCurrent(entries[i], folder)) << files[i].name;
            }
        }
    }
    static fs::path entryPathOf(const fs::path& folder, std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        return folder / name;
    }

    // Construction follows this order and destruction reverses it: server needs the path of site,
    // and engine is given window, transfer, program and server's address, so it must stay last.
    testkit::TempDir site;
    testkit::TempDir program;
    LoopbackServer server{site.path()};
    testkit::ScriptedWindow window;
    // The time-out of 2 s is also a marker: tests read requestTimeout() afterwards to see whether
    // a retry has raised it to 480.
    HttpTransfer transfer{2};
    UpdateEngine engine{window, transfer, program.path(), server.hostAndPort()};
};

// ---------------------------------------------------------------------------------------------
// IsFileCurrent

struct CurrencyCase {
    const char* name;
    friend void PrintTo(const CurrencyCase& row, std::ostream* out) { *out << row.name; }
    std::string entryName;
    // What stands at the entry's path before the check: nothing, a file, or a folder that bears
    // the file's name.
    enum { Nothing, File, Folder } local = File;
    // Added to the entry's 10 bytes to get the local size. It may not go below -1, because the
    // test turns 1 + sizeDelta into an unsigned count.
    int sizeDelta = 0;
    CalendarTime localStamp = testkit::publishedStamp;
    CalendarTime entryStamp = testkit::publishedStamp;
    bool current = true;
};

class IsFileCurrentTest : public UpdateEngineTest, public ::testing::WithParamInterface<CurrencyCase> {};

// A row builds one local state and one manifest entry and asks the engine to compare them. The
// server plays no part.
TEST_P(IsFileCurrentTest, ComparesSizeAndTimeToTheMinute) {
    const CurrencyCase& c = GetParam();
    const std::string content = "0123456789";
    // Nine characters of content plus 1 + sizeDelta times x: a delta of 0 gives 10 bytes, 1 gives
    // 11 and -1 gives 9. The last character differs from the content even at equal size, and the
    // row still counts as current, since the bytes are not compared.
    if (c.local == CurrencyCase::File)
        testkit::placeLocal(
            program.path(), c.entryName,
            content.substr(0, 9) + std::string(static_cast<std::size_t>(1 + c.sizeDelta), 'x'), c.localStamp);
    if (c.local == CurrencyCase::Folder)
        fs::create_directories(entryPathOf(program.path(), c.entryName));
    // The entry states 10 bytes unpacked and 20 packed. The local file is held against the 10; the
    // packed size has no influence on these results.
    const FileEntry entry{c.entryName, 10, 20, 0, c.entryStamp};
    EXPECT_EQ(engine.IsFileCurrent(entry, program.path()), c.current);
}

// In KeysThatCollide, 1 November 03:05 and 11 January 03:05 of 2004 both run together to
// 200411135, so two different dates count as equal. OnlySecondsDiffer is current because seconds
// and milliseconds are left out of the comparison. A folder in the file's place counts as missing
// rather than as an error.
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

// Asking about the server folder looks in the program folder too. A copy found there is moved
// first and then judged, which spares a download; the subfolder maps does not exist in the server
// folder beforehand and is made on the way.
TEST_F(UpdateEngineTest, CopyLeftInTheProgramFolderMovesIntoTheServerFolder) {
    const FileEntry entry{"maps\\a.map", 10, 20, 0, testkit::publishedStamp};
    testkit::placeLocal(program.path(), entry.Name, "0123456789");
    // This unrelated file also brings the server folder into being. Without that folder the move
    // would fail, and the call would return true with nothing moved.
    testkit::placeLocal(serverFolder(), "other.txt", "stays");

    EXPECT_TRUE(engine.IsFileCurrent(entry, serverFolder()));
    EXPECT_EQ(testkit::readFile(serverFolder() / "maps" / "a.map"), "0123456789");
    EXPECT_FALSE(fs::exists(program / "maps" / "a.map"));
}

// The move happens even when the server folder already holds a good copy. Here an outdated file
// from 2001 replaces a current one, so the answer is false and a pass would have to download the
// entry.
TEST_F(UpdateEngineTest, MovedCopyReplacesTheServerFolderCopyAndIsJudgedThere) {
    const FileEntry entry{"a.txt", 10, 20, 0, testkit::publishedStamp};
    testkit::placeLocal(program.path(), entry.Name, "0123456789", {2001, 1, 0, 1, 1, 1, 0, 0});
    testkit::placeLocal(serverFolder(), entry.Name, "0123456789");

    EXPECT_FALSE(engine.IsFileCurrent(entry, serverFolder()));
    // The year shows that the surviving file is the moved one and that the move kept its time;
    // size and content are the same in both copies.
    EXPECT_EQ(modFileTime::ReadFileTime(serverFolder() / "a.txt", modFileTime::LastWriteTime).Year, 2001);
    EXPECT_FALSE(fs::exists(program / "a.txt"));
}

struct LeftOverCase {
    const char* name;
    friend void PrintTo(const LeftOverCase& row, std::ostream* out) { *out << row.name; }
    std::string entryName;
    // One flag settles three checks. A file that moves matches the entry at its new place, so
    // isCurrent is true; one that stays leaves the server folder empty, so isCurrent is false.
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
    // The folder must exist, or a failed move would make isCurrent return true for rows that
    // expect false, and the rows that expect a move would find the file still in place.
    fs::create_directories(serverFolder());

    // Built directly instead of through the engine, so that a row can choose the launcher's name.
    const FileCurrency currency{program.path(), c.launcherName};
    EXPECT_EQ(currency.isCurrent(entry, serverFolder()), c.moves);
    EXPECT_EQ(fs::exists(entryPathOf(program.path(), c.entryName)), !c.moves);
    EXPECT_EQ(fs::exists(entryPathOf(serverFolder(), c.entryName)), c.moves);
}

// The protected names are compared whole, without regard to case, and only at the top level:
// client.exe stays, while client.exe.bak and bin\client.exe move. The launcher's name given to
// FileCurrency adds to the fixed names and does not replace them, so with an empty name
// Tidewell.exe moves but patchmere.exe still stays.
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
    // In this process the running program is the test binary, so its file name is the one to
    // protect.
    const std::string ownName = FileCurrency::runningLauncherName();
    // With an empty name the rest would test nothing, so the test stops here.
    ASSERT_FALSE(ownName.empty());
    publishSecondary({{ownName, "the server's copy"}});
    fs::create_directories(serverFolder());
    testkit::placeLocal(program.path(), ownName, "the running launcher");

    EXPECT_EQ(runSecondary(), PassOutcome::Completed);
    // This is the check that tells the two behaviours apart. Had the local file been moved, its 20
    // bytes would not match the 17 published, the server's copy would be downloaded over it, and
    // the next line would pass just the same.
    EXPECT_EQ(testkit::readFile(program / ownName), "the running launcher");
    EXPECT_EQ(testkit::readFile(serverFolder() / ownName), "the server's copy");
}

// A file both manifests list lives in both folders: each pass installs its own copy, so the next
// launch finds everything current and downloads nothing.
TEST_F(UpdateEngineTest, SharedAndLauncherFilesAreInstalledFromTheServerAndSettle) {
    const std::vector<PublishedFile> primaryFiles{{"client.exe", "primary client"},
                                                  {"shared.dat", "primary shared"}};
    // The list mixes the kinds of name a server may publish: two that the primary manifest lists
    // as well, two the launcher keeps for itself, and left.dat, which the secondary manifest alone
    // lists.
    const std::vector<PublishedFile> secondaryFiles{{"client.exe", "server client"},
                                                    {"shared.dat", "server shared"},
                                                    {"connect.ini", "server list copy"},
                                                    {"MASTER2.DAT", "not a manifest here"},
                                                    {"left.dat", "left behind by an older layout"}};
    publishPrimary(primaryFiles);
    publishSecondary(secondaryFiles);
    fs::create_directories(serverFolder());
    testkit::placeLocal(program.path(), "connect.ini", "[servers]");
    // Same content as published, so once moved it is current. That is why left.dat is missing from
    // the requests expected below.
    testkit::placeLocal(program.path(), "left.dat", secondaryFiles[4].content);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    runSecondary();
    EXPECT_EQ(window.lastStatus(), "Update Complete");
    EXPECT_EQ(testkit::readFile(program / "client.exe"), "primary client");
    EXPECT_EQ(testkit::readFile(program / "shared.dat"), "primary shared");
    EXPECT_EQ(testkit::readFile(program / "connect.ini"), "[servers]");
    // This is the manifest the secondary pass downloaded and keeps. It is distinct from the
    // published file of the same name, which goes into the server's folder.
    EXPECT_TRUE(fs::exists(program / "MASTER2.DAT"));
    EXPECT_FALSE(fs::exists(program / "left.dat"));
    for (const auto& file : secondaryFiles)
        EXPECT_EQ(testkit::readFile(serverFolder() / file.name), file.content) << file.name;
    // Four containers from the server and two from the primary site, with client.exe and
    // shared.dat fetched from both. Sorting is by byte value, which puts MASTER2.DAT before the
    // lower-case names.
    EXPECT_EQ(sortedZlibRequests(),
              (std::vector<std::string>{"/srv/MASTER2.DAT.zlib", "/srv/client.exe.zlib", "/srv/connect.ini.zlib",
                                        "/srv/shared.dat.zlib", "/update/client.exe.zlib",
                                        "/update/shared.dat.zlib"}));

    testkit::ScriptedWindow nextWindow;
    // A new engine over the same folder stands for the next start of the program: it knows nothing
    // of the first run except what lies on disk.
    UpdateEngine nextLaunch{nextWindow, transfer, program.path(), server.hostAndPort()};
    // The server's request list keeps growing over the whole test, so the second launch is
    // measured by the difference.
    const auto requestsBefore = zlibRequests().size();
    EXPECT_EQ(nextLaunch.UpdatePrimaryFiles(), PassOutcome::Completed);
    nextLaunch.UpdateSecondaryFiles("Srv", secondaryBase());
    EXPECT_EQ(nextWindow.lastStatus(), "Update Complete");
    EXPECT_EQ(zlibRequests().size(), requestsBefore);
}

// True from IsFileCurrent does not promise that the file is in the folder asked about. After a
// failed move it means that the pass should leave the entry alone, so no download follows.
TEST_F(UpdateEngineTest, FailedMoveLeavesTheEntryAloneForThisPass) {
    const FileEntry entry{"a.txt", 10, 20, 0, testkit::publishedStamp};
    testkit::placeLocal(program.path(), entry.Name, "0123456789");
    // The server folder does not exist, so the move fails: the entry counts as current.
    EXPECT_TRUE(engine.IsFileCurrent(entry, serverFolder()));
    EXPECT_EQ(testkit::readFile(program / "a.txt"), "0123456789");
}

// ---------------------------------------------------------------------------------------------
// DownloadFile

TEST_F(UpdateEngineTest, DownloadInstallsIntoANewSubfolderWithTheManifestTime) {
    const PublishedFile file{"maps\\old town.map", testkit::patterned(50000)};
    const FileEntry entry = testkit::publishFile(site / "update", file);

    EXPECT_TRUE(engine.DownloadFile(entry, primaryBase(), program.path()));
    // Comparing the whole listing also shows that no container or temporary file is left beside
    // the installed one.
    EXPECT_EQ(testkit::listFiles(program.path()), std::set<std::string>{"maps/old town.map"});
    expectInstalled(program.path(), {file}, {entry});
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/update/maps/old town.map.zlib"});
    EXPECT_TRUE(window.boxes().empty());
}

// Deeper than the 260 characters a whole Windows path was once limited to: installed with its
// time, then found current, so the next pass fetches nothing.
TEST_F(UpdateEngineTest, AnEntryDeeperThan260CharactersIsInstalledAndFoundCurrent) {
    std::string name;
    // Each round adds 40 characters, the current length and a backslash, so the length goes 42,
    // 85, 128, 172, 216, 260, 304. Seven folders result, each well within the limit for a single
    // name, and only the path as a whole is long.
    while (name.size() < 280)
        name += "a folder with a rather long name number " + std::to_string(name.size()) + "\\";
    name += "deep file.bin";
    const std::vector<PublishedFile> files{{name, testkit::patterned(5000)}, {"near.txt", "near"}};
    const FileList entries = publishPrimary(files);
    const fs::path deep = entryPathOf(program.path(), name);
    ASSERT_GT(deep.native().size(), 300u);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    expectInstalled(program.path(), files, entries);
    EXPECT_EQ(zlibRequests().size(), 2u);
    // Taken before the second pass so that a file replaced by an identical one would still be
    // noticed, which comparing the content could not do.
    const std::uint64_t installed = testkit::fileIdentity(deep);

    UpdateEngine again{window, transfer, program.path(), server.hostAndPort()};
    EXPECT_EQ(again.UpdatePrimaryFiles(), PassOutcome::Completed);
    EXPECT_EQ(zlibRequests().size(), 2u) << "the second pass fetched again";
    EXPECT_EQ(testkit::fileIdentity(deep), installed);
    EXPECT_TRUE(window.boxes().empty());
}

TEST_F(UpdateEngineTest, DownloadBaseMayEndInABackslash) {
    const FileEntry entry = testkit::publishFile(site / "update", {"a.txt", "hello"});
    EXPECT_TRUE(engine.DownloadFile(entry, server.url("/update") + "\\", program.path()));
    EXPECT_EQ(testkit::readFile(program / "a.txt"), "hello");
}

TEST_F(UpdateEngineTest, AFileNamedLikeTheContainerIsNeverTouched) {
    // "a.txt.zlib" may be a file of its own in the manifest: the download of a.txt neither writes
    // nor deletes it, whether the download succeeds or fails.
    const PublishedFile file{"a.txt", testkit::patterned(3000)};
    const FileEntry entry = testkit::publishFile(site / "update", file);
    const std::string neighbour(200000, 'z');
    testkit::writeFile(program / "a.txt.zlib", neighbour);

    EXPECT_TRUE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::listFiles(program.path()), (std::set<std::string>{"a.txt", "a.txt.zlib"}));
    EXPECT_EQ(testkit::readFile(program / "a.txt"), file.content);
    EXPECT_EQ(testkit::readFile(program / "a.txt.zlib"), neighbour);

    // The second download starts with a.txt already installed and must fail on the length. No box
    // is queued, because a length mismatch is reported through the return value alone.
    server.setFault("/update/a.txt.zlib", Fault::OneByteLong);
    EXPECT_FALSE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::listFiles(program.path()), (std::set<std::string>{"a.txt", "a.txt.zlib"}));
    EXPECT_EQ(testkit::readFile(program / "a.txt.zlib"), neighbour);
}

TEST_F(UpdateEngineTest, DayZeroInstallKeepsTheTimeOfWriting) {
    // The fourth field, the day, is 0, which no calendar has, so this stamp cannot become a file
    // time. The content is installed all the same.
    const PublishedFile file{"a.txt", "content", {2004, 1, 0, 0, 3, 5, 0, 0}};
    const FileEntry entry = testkit::publishFile(site / "update", file);

    EXPECT_TRUE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::readFile(program / "a.txt"), "content");
    // The difference is taken as an absolute value because the file's time may lie slightly ahead
    // of the clock read here. An hour is wide enough for that and still rules out the manifest's
    // 2004.
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(program / "a.txt");
    EXPECT_LT(std::chrono::abs(age), std::chrono::hours(1));
    // The time of writing cannot match day 0, so the entry stays outdated after a successful
    // install and would be fetched again by a later pass.
    EXPECT_FALSE(engine.IsFileCurrent(entry, program.path()));
}

TEST_F(UpdateEngineTest, EmptyFileCannotBeInstalled) {
    // A container of the stream of nothing, as no real writer produces it.
    Bytef stream[64];
    // compress2 reads this as the buffer's capacity and overwrites it with the length of the
    // stream.
    uLongf streamLength = sizeof stream;
    ASSERT_EQ(compress2(stream, &streamLength, reinterpret_cast<const Bytef*>(""), 0, 6), Z_OK);
    // A container is a four-byte header that states the unpacked size, followed by a zlib stream.
    // Four zero bytes state a size of 0.
    const std::string container =
        std::string(4, '\0') + std::string(reinterpret_cast<const char*>(stream), streamLength);
    testkit::writeFile(site / "update" / "empty.txt.zlib", container);
    // Both sizes are true, with the header counted in the packed one. The download therefore
    // passes the length check, and the failure comes from the empty content, which is a run-time
    // error with a box.
    const FileEntry entry{"empty.txt", 0, static_cast<std::int32_t>(container.size()), 0,
                          testkit::publishedStamp};

    window.expectBox(downloadErrorBox("empty.txt"), MessageAnswer::Ok);
    EXPECT_FALSE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_FALSE(fs::exists(program / "empty.txt"));
}

TEST_F(UpdateEngineTest, UnsafeNameIsNeverFetchedNorWritten) {
    // Seen from program / sub, this name leads to escaped.txt directly in program. That is why the
    // listing below covers the whole program folder and not just sub.
    const FileEntry entry{"..\\escaped.txt", 5, 20, 0, testkit::publishedStamp};
    window.expectBox(downloadErrorBox(entry.Name), MessageAnswer::Ok);
    EXPECT_FALSE(engine.DownloadFile(entry, primaryBase(), program / "sub"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(testkit::listFiles(program.path()).empty());
}

struct InstallFailure {
    const char* name;
    friend void PrintTo(const InstallFailure& row, std::ostream* out) { *out << row.name; }
    Fault fault = Fault::None;
    // Changes the published container, the manifest entry or both before the download. Null leaves
    // them as published, for rows where the fault lies in the transfer.
    void (*spoil)(std::string& container, FileEntry& entry) = nullptr;
    bool errorBox = false; ///< a run-time error (box) rather than a silent size mismatch
};

class DownloadFailureTest : public UpdateEngineTest, public ::testing::WithParamInterface<InstallFailure> {};

// An older file is in place when the download fails in one of many ways. Whatever the cause, that
// file must keep its content, nothing may be left beside it, and the box must appear only for
// run-time errors.
TEST_P(DownloadFailureTest, FailsAndKeepsThePreviousFileWhole) {
    const PublishedFile file{"maps\\data.bin", testkit::patterned(20000, 7)};
    FileEntry entry = testkit::publishFile(site / "update", file);
    if (GetParam().spoil) {
        const auto packed = testkit::packedPath(site / "update", file.name);
        std::string container = testkit::readFile(packed);
        GetParam().spoil(container, entry);
        // Written back even if the row changed just the entry; the container is then the same as
        // before.
        testkit::writeFile(packed, container);
    }
    server.setFault("/update/maps/data.bin.zlib", GetParam().fault);
    testkit::placeLocal(program.path(), file.name, "the previous version", {2001, 1, 0, 1, 1, 1, 0, 0});
    if (GetParam().errorBox)
        window.expectBox(downloadErrorBox(file.name), MessageAnswer::Ok);

    EXPECT_FALSE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::readFile(program / "maps" / "data.bin"), "the previous version");
    // The one name in the listing rules out a partial or temporary file, also in the subfolder.
    EXPECT_EQ(testkit::listFiles(program.path()), std::set<std::string>{"maps/data.bin"});
    // Rows without errorBox queue no answer, so zero boxes here proves that the failure was
    // silent.
    EXPECT_EQ(window.boxes().size(), GetParam().errorBox ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailureTest,
    ::testing::Values(InstallFailure{"BodyOneByteShort", Fault::OneByteShort},
                      InstallFailure{"BodyOneByteLong", Fault::OneByteLong},
                      InstallFailure{"EmptyBody", Fault::Empty},
                      InstallFailure{"NotFound", Fault::NotFound, nullptr, true},
                      InstallFailure{"ServerErrorPage", Fault::ServerError, nullptr, true},
                      InstallFailure{"ConnectionCutMidBody", Fault::CutMidBody, nullptr, true},
                      InstallFailure{"CorruptStream", Fault::None,
                                     [](std::string& container, FileEntry&) {
                                         // Inverts 40 bytes inside the zlib stream, past the
                                         // four-byte header, and leaves the length alone. The
                                         // packed size still fits, so the damage is found while
                                         // unpacking. The container has to be at least 140 bytes
                                         // long for this.
                                         for (std::size_t i = 100; i < 140; ++i)
                                             container[i] = static_cast<char>(~container[i]);
                                     }},
                      // Every byte decompresses, only the checksum fails: the length fits, the code does not.
                      InstallFailure{"ChecksumMismatch", Fault::None,
                                     [](std::string& container, FileEntry&) {
                                         // A zlib stream ends with the Adler-32 of its unpacked
                                         // data, so flipping one bit of the last byte spoils the
                                         // checksum and nothing else.
                                         container.back() = static_cast<char>(container.back() ^ 0x01);
                                     }},
                      // 2048 bytes short: its work buffer cannot hold the file (a header that states
                      // more, or a little less, installs: StreamingInstallTest).
                      InstallFailure{"HeaderUnderstatesTheSize", Fault::None,
                                     [](std::string& container, FileEntry&) {
                                         // The header's second byte counts in units of 256, so
                                         // taking 8 off it takes off 2048: for 20000 bytes it goes
                                         // from 78 to 70 and the header states 17952.
                                         container[1] = static_cast<char>(container[1] - 8);
                                     }},
                      InstallFailure{"ManifestSizeDiffers", Fault::None,
                                     [](std::string&, FileEntry& entry) {
                                         // The manifest now expects 20001 bytes where unpacking
                                         // yields 20000.
                                         entry.Size += 1;
                                     }},
                      InstallFailure{"CompressedSizeDiffers", Fault::None,
                                     [](std::string&, FileEntry& entry) {
                                         // The body is whole, but one byte longer than the
                                         // manifest allows. It is the counterpart of
                                         // BodyOneByteLong, with the entry at fault and not the
                                         // transfer.
                                         entry.CompressedSize -= 1;
                                     }}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// The passes

TEST_F(UpdateEngineTest, PrimaryPassWithThreeCurrentEntries) {
    const auto files = someFiles(3);
    publishPrimary(files);
    for (const auto& file : files)
        testkit::placeLocal(program.path(), file.name, file.content);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    // The first 10 percent belong to the manifest, and the other 90 are divided among the entries:
    // three entries get 30 each, which leads from 10 to 40, 70 and 100.
    EXPECT_EQ(shownProgress(), (std::vector<int>{0, 5, 10, 40, 70, 100}));
    EXPECT_EQ(window.statuses(),
              (std::vector<std::string>{"Getting primary file info...", "Checking primary files...",
                                        "Checking file0 . . .", "Checking file1 . . .",
                                        "Checking maps\\area 2.map . . .", "Primary Update Complete"}));
    EXPECT_TRUE(zlibRequests().empty());
    // The primary pass removes its manifest when it is done, unlike the secondary pass, which
    // keeps MASTER2.DAT.
    EXPECT_FALSE(fs::exists(program / "MASTER1.DAT"));
    EXPECT_TRUE(window.boxes().empty());
    // Still the initial value, as nothing had to be retried.
    EXPECT_EQ(transfer.requestTimeout(), 2);
    EXPECT_EQ(engine.fileList().size(), 3u);
}

TEST_F(UpdateEngineTest, PrimaryPassInstallsSevenEntriesTwelvePercentEach) {
    const auto files = someFiles(7);
    const FileList entries = publishPrimary(files);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    // 90 divided by 7 is cut to 12, so the seven entries lead from 10 to 94. The end of the pass
    // sets 100 and makes up for the lost remainder.
    EXPECT_EQ(shownProgress(), (std::vector<int>{0, 5, 10, 22, 34, 46, 58, 70, 82, 94, 100}));
    std::vector<std::string> statuses{"Getting primary file info...", "Checking primary files..."};
    // The statuses follow the manifest's order strictly, a check and then an update for each file,
    // even if a container was fetched ahead of its turn.
    for (const auto& file : files) {
        statuses.push_back("Checking " + file.name + " . . .");
        statuses.push_back("Updating " + file.name + " . . .");
    }
    statuses.push_back("Primary Update Complete");
    EXPECT_EQ(window.statuses(), statuses);
    EXPECT_EQ(testkit::listFiles(program.path()), namesOf(files));
    expectInstalled(program.path(), files, entries);
    EXPECT_EQ(zlibRequests().size(), 7u);
}

TEST_F(UpdateEngineTest, PrimaryPassRetriesWhateverTheAnswerWithTheLongTimeOut) {
    const auto files = someFiles(2);
    const FileList entries = publishPrimary(files);
    // Just the first request gets the short body; the second is served whole. Because a short body
    // is a silent mismatch, the question about retrying is the one box to expect.
    server.setFaultTimes("/update/file1.zlib", Fault::OneByteShort, 1);
    window.expectBox(fileDownloadErrorBox, MessageAnswer::Cancel);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    expectInstalled(program.path(), files, entries);
    // The raised time-out stays with the transfer after the pass and is not set back to 2.
    EXPECT_EQ(transfer.requestTimeout(), 480);
    EXPECT_EQ(server.hits("/update/file1.zlib"), 2);
}

// Two failures in a row on one entry end the program in the primary pass, with no offer to go on.
// Both kinds of failure are played, since they differ in the boxes shown.
TEST_F(UpdateEngineTest, PrimaryPassEndsTheProgramOnASecondFailure) {
    struct Case {
        const char* name;
        Fault fault;
        bool errorBoxes;
    };
    for (const Case c :
         {Case{"size mismatch", Fault::OneByteLong, false}, Case{"not found", Fault::NotFound, true}}) {
        SCOPED_TRACE(c.name);
        // Window, transfer and engine are new for each case: a used transfer would already have
        // the time-out of 480, and the check on it would prove nothing. The program folder is
        // shared, so the second case finds file0 installed.
        testkit::ScriptedWindow script;
        HttpTransfer run{2};
        UpdateEngine primary(script, run, program.path(), server.hostAndPort());
        publishPrimary(someFiles(3));
        server.setFault("/update/file1.zlib", c.fault);
        // A failed transfer shows its own box before the question and again before the final
        // message, four boxes in all. A size mismatch shows two: the question and the final
        // message. The order of the queue is the order in which they appear.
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
        // The third entry comes after the one that failed, so the pass must not have installed it,
        // even if its container was fetched ahead.
        EXPECT_FALSE(fs::exists(program / "maps" / "area 2.map"));
    }
}

TEST_F(UpdateEngineTest, SecondaryPassCompletesAndKeepsItsManifest) {
    auto files = someFiles(3);
    // This file is already in the server folder with the right content, yet it is downloaded
    // again, because a name that starts with a dot is treated as missing.
    files.push_back({".hidden", "counted missing although current"});
    // This one waits in the program folder. It is moved instead of downloaded, so its container
    // does not appear among the requests.
    files.push_back({"moved.txt", "left in the program folder"});
    const FileList entries = publishSecondary(files);
    fs::create_directories(serverFolder());
    testkit::placeLocal(serverFolder(), ".hidden", files[3].content);
    testkit::placeLocal(program.path(), "moved.txt", files[4].content);

    EXPECT_EQ(runSecondary(), PassOutcome::Completed);
    // Five entries share 90 percent at 18 each. Moved and downloaded files advance the bar by the
    // same amount.
    EXPECT_EQ(shownProgress(), (std::vector<int>{0, 5, 10, 28, 46, 64, 82, 100}));
    EXPECT_EQ(window.statuses().front(), "Getting secondary file info...");
    EXPECT_EQ(window.statuses()[1], "Checking files...");
    EXPECT_EQ(window.lastStatus(), "Update Complete");
    expectInstalled(serverFolder(), files, entries);
    EXPECT_EQ(sortedZlibRequests(), (std::vector<std::string>{"/srv/.hidden.zlib", "/srv/file0.zlib", "/srv/file1.zlib",
                                                   "/srv/maps/area 2.map.zlib"}));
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
        UpdateEngine rowEngine{rowWindow, transfer, program.path(), server.hostAndPort()};

        EXPECT_EQ(rowEngine.UpdateSecondaryFiles(serverName, secondaryBase()), PassOutcome::Completed)
            << serverName;
        // The listing is compared as a whole, so a file that landed elsewhere would be missed here
        // and one too many would be noticed.
        EXPECT_EQ(testkit::listFiles(program / folderName), namesOf(files)) << serverName;
        expectInstalled(program / folderName, files, entries);
        EXPECT_TRUE(rowWindow.boxes().empty()) << serverName;
    }
}

// The answer counts in the secondary pass, unlike in the primary one: Cancel ends the program at
// once, with no second request and with the time-out still at 2.
TEST_F(UpdateEngineTest, SecondaryPassEndsWhenTheFirstRetryIsRefused) {
    publishSecondary(someFiles(2));
    fs::create_directories(serverFolder());
    server.setFault("/srv/file0.zlib", Fault::OneByteShort);
    window.expectBox(fileDownloadErrorBox, MessageAnswer::Cancel);

    EXPECT_THROW(runSecondary(), ProgramEnd);
    EXPECT_EQ(server.hits("/srv/file0.zlib"), 1);
    EXPECT_EQ(transfer.requestTimeout(), 2);
}

// The longest dialogue of the secondary pass: the retry is accepted and fails too, the final
// message follows, and then the player may go on without the update. Yes turns the failure into
// Skipped instead of an exception.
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
    // Three entries are worth 30 each. file0 brings the bar from 10 to 40, and the failed file1
    // adds nothing.
    EXPECT_EQ(shownProgress(), (std::vector<int>{0, 5, 10, 40}));
    // Entries after the one that failed are neither checked nor installed (one may have been
    // fetched ahead, which nobody sees).
    EXPECT_EQ(testkit::listFiles(serverFolder()), std::set<std::string>{"file0"});
    EXPECT_EQ(server.hits("/srv/file1.zlib"), 2);
}

// The same dialogue with the opposite last answer: No throws ProgramEnd where Yes returned
// Skipped.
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
    friend void PrintTo(const ShortManifest& row, std::ostream* out) { *out << row.name; }
    Fault fault;
    MessageAnswer answer;
};

class ShortManifestTest : public UpdateEngineTest, public ::testing::WithParamInterface<ShortManifest> {};

// A manifest of one byte or none gets a question of its own, different from the one for manifests
// that are missing or contradict themselves. Yes skips the pass, No ends the program.
TEST_P(ShortManifestTest, OffersToRunTheClientWithoutUpdating) {
    testkit::writeFile(site / "update" / "MASTER1.DAT", "x");
    server.setFault("/update/MASTER1.DAT", GetParam().fault);
    window.expectBox(ooohNoooBox, GetParam().answer);
    if (GetParam().answer == MessageAnswer::Yes)
        EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Skipped);
    else
        EXPECT_THROW(engine.UpdatePrimaryFiles(), ProgramEnd);
    EXPECT_FALSE(fs::exists(program / "MASTER1.DAT"));
    // The raw values are compared here, so the bar was set to 0 exactly once and the pass stopped
    // before its first step of 5.
    EXPECT_EQ(window.progressValues(), std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortManifestTest,
                         ::testing::Values(ShortManifest{"OneByteYes", Fault::None, MessageAnswer::Yes},
                                           ShortManifest{"OneByteNo", Fault::None, MessageAnswer::No},
                                           ShortManifest{"EmptyYes", Fault::Empty, MessageAnswer::Yes}),
                         [](const auto& row) { return std::string(row.param.name); });

struct PassError {
    const char* name;
    friend void PrintTo(const PassError& row, std::ostream* out) { *out << row.name; }
    // Puts the site into the state under test. It receives the site's root, so it can fill update
    // or srv as the row needs.
    void (*prepare)(const fs::path& site);
    bool secondary = false;
    std::string updateBase{}; ///< secondary: "" for the test server's /srv/
    std::string serverName = "Srv";
};

class PassErrorTest : public UpdateEngineTest, public ::testing::WithParamInterface<PassError> {
protected:
    // The test calls this twice on the same engine. A ProgramEnd thrown by the pass goes straight
    // through EXPECT_EQ to the caller, which is how the second call checks for it.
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

// Runs the same broken pass twice, answering Yes and then No. The first run must skip the pass
// without having fetched or installed an entry; the second must end the program, which also shows
// that a skipped pass can be started again.
TEST_P(PassErrorTest, OffersTheLastChanceAndActsOnNoEntry) {
    GetParam().prepare(site.path());
    // Made for the primary rows too, so that the listing below has a folder to read.
    fs::create_directories(serverFolder());
    window.expectBox(lastChanceBox, MessageAnswer::Yes);
    run();
    EXPECT_EQ(window.unusedAnswers(), 0u);
    EXPECT_TRUE(zlibRequests().empty());
    EXPECT_TRUE(testkit::listFiles(serverFolder()).empty());

    window.expectBox(lastChanceBox, MessageAnswer::No);
    EXPECT_THROW(run(), ProgramEnd);
}

// Writes a manifest without the containers it names, and with entries that testkit::publish is not
// asked to pack. The folder has to be made first, since these rows publish nothing else.
void writeBadManifest(const fs::path& file, const FileList& entries) {
    fs::create_directories(file.parent_path());
    writeManifest(file, entries);
}

// Each row stops the pass at the manifest or even at its arguments. The server names would lead
// out of the program folder (../Srv), name a Windows device (CON) or open a stream of a file
// (Srv:x), so they are refused although a valid manifest is published.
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
                      // The file holds two entries and now claims three, so reading runs out of
                      // data.
                      bytes[2] = 3;
                      testkit::writeFile(file, bytes);
                  }},
        PassError{"NameOutsideTheFolder",
                  [](const fs::path& site) {
                      // The good entry comes first on purpose of the check: no container is
                      // requested for it, so one bad name rejects the whole manifest before work
                      // starts on any entry.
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
                      // Windows reserves AUX as a device name even with an extension and inside a
                      // subfolder, so aux.map cannot be an ordinary file there. As with a name
                      // outside the folder, the good entry before it is not fetched either.
                      writeBadManifest(site / "update" / "MASTER1.DAT",
                                       {{"ok", 1, 2, 0, {}}, {"maps\\aux.map", 1, 2, 0, {}}});
                  }}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere
