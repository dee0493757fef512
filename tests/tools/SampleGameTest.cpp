#include "PublishTestSupport.h"

#include "servers/ServerTable.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace patchmere {
namespace {

namespace fs = std::filesystem;

TEST(SampleGame, ConnectIniTemplateHasCrLfLinesAndTwoServersOnThePreview) {
    const std::string ini = testkit::readFile(testkit::sourceDir() / "sample" / "connect.ini.in");
    ASSERT_FALSE(ini.empty());
    ASSERT_EQ(ini.substr(ini.size() - 2), "\r\n");
    // Visits each line feed and demands a CR before it, so a single line saved with a bare LF
    // fails with its byte position.
    for (std::size_t at = ini.find('\n'); at != std::string::npos; at = ini.find('\n', at + 1))
        ASSERT_EQ(ini[at - 1], '\r') << "line ending at byte " << at;

    std::string filled = ini;
    // 14 is the length of @PREVIEW_HOST@. The loop ends because the inserted address does not
    // contain the placeholder, and it fills in every occurrence.
    for (std::size_t at; (at = filled.find("@PREVIEW_HOST@")) != std::string::npos;)
        filled.replace(at, 14, "127.0.0.1:8123");
    testkit::TempDir dir;
    testkit::writeFile(dir / "connect.ini", filled);
    ServerTable table;
    EXPECT_TRUE(table.Load_Ini(dir / "connect.ini").empty()) << "every line is understood";

    // Asserted first, since the names and URLs below mean something only for entries in use. Entry
    // 3 must stay free, which limits the sample to two servers.
    ASSERT_TRUE(table.entry(1).InUse);
    ASSERT_TRUE(table.entry(2).InUse);
    EXPECT_FALSE(table.entry(3).InUse);
    EXPECT_EQ(table.DefaultIndex(), 1);
    EXPECT_EQ(table.entry(1).Name, "Harbor");
    EXPECT_EQ(table.entry(1).Version, 0);
    EXPECT_EQ(table.entry(1).UpdateURL, "http://127.0.0.1:8123/servers/Harbor/");
    EXPECT_EQ(table.entry(2).Name, "Highland");
    EXPECT_EQ(table.entry(2).Version, 3);
    EXPECT_EQ(table.entry(2).UpdateURL, "http://127.0.0.1:8123/servers/Highland/");
}

TEST(SampleGame, StandInClientsRecordTheirArgumentAndWorkingDirectory) {
#ifdef _WIN32
    GTEST_SKIP() << "the sample's stand-in clients are shell scripts for the Linux demo";
#else
    for (const char* client : {"client.exe", "client2.exe", "client3.exe"}) {
        SCOPED_TRACE(client);
        // New folders for each client, so a log found there can only come from the client just
        // started.
        testkit::TempDir program;
        testkit::TempDir elsewhere;
        const fs::path copy = program / client;
        fs::copy_file(testkit::sourceDir() / "sample" / "clients" / client, copy);
        // The copy has to carry the execute permission over from the source tree, or the shell
        // could not start it.
        ASSERT_EQ(::access(copy.c_str(), X_OK), 0) << "the stand-in must be executable";

        // Started from elsewhere while the log is expected beside the client, so a script that
        // wrote to its working directory would be caught. DISPLAY is removed from its environment,
        // and the single quotes keep paths with spaces in one piece.
        const std::string command = "cd '" + elsewhere.path().string() + "' && env -u DISPLAY '" +
                                    copy.string() + "' 'Harbor.files' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string log = testkit::readFile(program / "client-launch.txt");
        EXPECT_NE(log.find("client: " + std::string(client)), std::string::npos) << log;
        EXPECT_NE(log.find("argument count: 1\n"), std::string::npos) << log;
        EXPECT_NE(log.find("argument 1: Harbor.files\n"), std::string::npos) << log;
        EXPECT_NE(log.find("working directory: " + elsewhere.path().string() + "\n"), std::string::npos)
            << log;
    }
#endif
}

} // namespace
} // namespace patchmere
