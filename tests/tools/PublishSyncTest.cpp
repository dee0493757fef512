/*
 * Runs the sync command in-process and checks exit codes and messages when a pass cannot succeed.
 * One table of cases points sync at an empty site, so the missing manifest leads to a question
 * that a flag, typed input or the end of input answers. The other holds command lines that must be
 * refused before the program folder is even created. Each table drives one parameterized test, and
 * the row's name becomes the test's name.
 */
#include "PublishTestSupport.h"

#include "testkit/TempDir.h"
#include "tools/publish/SiteServer.h"

#include <gtest/gtest.h>

#include <ostream>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

struct MissingManifestCase {
    const char* name;
    const char* manifest;
    // Appended after the arguments all rows share. A row with neither --yes nor --no leaves the
    // question to standard input.
    std::vector<std::string> extra;
    // Standard input for the run; empty means the first read already meets the end of input.
    std::string input;
    int code;
    const char* answer;  ///< what the printed box reports
    const char* outcome; ///< what the error output says
};

// Names the row in test output.
void PrintTo(const MissingManifestCase& row, std::ostream* out) {
    *out << row.name;
}

// The site holds nothing, so the manifest's GET gets a 404 and the pass asks "Last Chance...".
class PublishSyncMissingManifest : public ::testing::TestWithParam<MissingManifestCase> {};

// Checks both streams: the box with its error and answer goes to standard output, the final
// outcome to the error output. Yes and No both end with code 1 here, so only the texts tell the
// rows apart.
TEST_P(PublishSyncMissingManifest, EndsWithTheRightExitCode) {
    const MissingManifestCase& param = GetParam();
    testkit::TempDir dir;
    fs::create_directories(dir / "site");
    // Declared after dir, so the server is destroyed before the folder it serves is removed.
    SiteServer server(dir / "site");
    // The port is known only once the server has started, so the URL has to be put together here
    // and not in the table.
    const int port = server.start("127.0.0.1", 0);
    const std::string url = std::string("http://127.0.0.1:") + std::to_string(port) +
                            (std::string(param.manifest) == "MASTER1.DAT" ? "/update/" : "/servers/Alpha/");
    std::vector<std::string> args{"sync", url, (dir / "program").string(), "--manifest", param.manifest};
    args.insert(args.end(), param.extra.begin(), param.extra.end());

    const testkit::CliRun run = testkit::runCli(args, param.input);
    EXPECT_EQ(run.code, param.code);
    EXPECT_NE(run.out.find("== Last Chance... =="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Error: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("404"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(param.answer), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(param.outcome), std::string::npos) << run.err;
    // A failed pass must not leave a manifest behind, not even an empty one or the body of the 404
    // answer.
    EXPECT_FALSE(fs::exists(dir / "program" / param.manifest));
}

// In AskedAndAnsweredYes the line "maybe" is no answer, so the "yes" after it decides and the
// outcome is the one of --yes. AskedAtEndOfInput has nothing to read and ends like --no.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishSyncMissingManifest,
    ::testing::Values(
        MissingManifestCase{"PrimaryNo", "MASTER1.DAT", {"--no"}, "", 1, "-> No (--no)", "ended the program"},
        MissingManifestCase{"PrimaryYes", "MASTER1.DAT", {"--yes"}, "", 1, "-> Yes (--yes)", "left early"},
        MissingManifestCase{"SecondaryNo",
                            "MASTER2.DAT",
                            {"--server", "Alpha", "--no"},
                            "",
                            1,
                            "-> No (--no)",
                            "ended the program"},
        MissingManifestCase{
            "AskedAndAnsweredYes", "MASTER1.DAT", {}, "maybe\nyes\n", 1, "y/n?", "left early"},
        MissingManifestCase{"AskedAtEndOfInput",
                            "MASTER2.DAT",
                            {"--server", "Alpha"},
                            "",
                            1,
                            "(end of input: No)",
                            "ended the program"}),
    [](const auto& row) { return std::string(row.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // In these rows 2 marks options that are missing, contradictory or out of range, and 1 marks a
    // URL or server name that is refused for its content.
    int code;
    const char* message;
};

// Names the row in test output.
void PrintTo(const UsageCase& row, std::ostream* out) {
    *out << row.name;
}

class PublishSyncUsage : public ::testing::TestWithParam<UsageCase> {};

// No server is started: a row passes only if the command stops by itself with the expected message
// and leaves no program folder.
TEST_P(PublishSyncUsage, RefusesBeforeAnyTransfer) {
    testkit::TempDir dir;
    // A copy, because the parameter is const and the placeholder has to be replaced in it.
    std::vector<std::string> args = GetParam().args;
    // The temporary folder does not exist yet when the table is built, so rows write FOLDER and
    // the real path goes in here. Only an argument that is exactly FOLDER is replaced.
    for (auto& arg : args)
        if (arg == "FOLDER")
            arg = (dir / "program").string();
    const testkit::CliRun run = testkit::runCli(args);
    EXPECT_EQ(run.code, GetParam().code);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "program"));
}

// The --jobs rows sit just outside both ends of the allowed range, 0 and 17 against 1 to 16. The
// server name rows cover a name that climbs out of its folder and one that Windows reserves for a
// device.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishSyncUsage,
    ::testing::Values(UsageCase{"SecondaryWithoutServer",
                                {"sync", "http://127.0.0.1:1/servers/Alpha/", "FOLDER", "--manifest",
                                 "MASTER2.DAT"},
                                2,
                                "--server"},
                      UsageCase{"YesAndNo",
                                {"sync", "http://127.0.0.1:1/update/", "FOLDER", "--manifest", "MASTER1.DAT",
                                 "--yes", "--no"},
                                2,
                                "exclude"},
                      UsageCase{"PrimaryElsewhere",
                                {"sync", "http://127.0.0.1:1/mirror/", "FOLDER", "--manifest", "MASTER1.DAT"},
                                1,
                                "/update/"},
                      UsageCase{"PrimaryNotHttp",
                                {"sync", "file:///etc/update/", "FOLDER", "--manifest", "MASTER1.DAT"},
                                1,
                                "http://"},
                      UsageCase{"NoDownloadsAtOnce",
                                {"sync", "http://127.0.0.1:1/update/", "FOLDER", "--manifest", "MASTER1.DAT",
                                 "--jobs", "0"},
                                2,
                                "--jobs takes a whole number from 1 to 16"},
                      UsageCase{"TooManyDownloadsAtOnce",
                                {"sync", "http://127.0.0.1:1/update/", "FOLDER", "--manifest", "MASTER1.DAT",
                                 "--jobs", "17"},
                                2,
                                "--jobs takes a whole number from 1 to 16"},
                      UsageCase{"ServerNameLeavesFolder",
                                {"sync", "http://127.0.0.1:1/s/", "FOLDER", "--manifest", "MASTER2.DAT",
                                 "--server", "../x"},
                                1,
                                "server name"},
                      UsageCase{"ServerNameIsADevice",
                                {"sync", "http://127.0.0.1:1/s/", "FOLDER", "--manifest", "MASTER2.DAT",
                                 "--server", "nul"},
                                1,
                                "device name"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere
