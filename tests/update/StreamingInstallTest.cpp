#include "testkit/UpdateSite.h"

#include "support/ContainerHeader.h"
#include "support/ReplacementFile.h"
#include "support/TemporaryName.h"
#include "testkit/LoopbackServer.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "update/HttpTransfer.h"
#include "update/EntryName.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>
#include <ostream>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::PublishedFile;
using Fault = LoopbackServer::Fault;

std::string littleEndian(std::int32_t value) {
    const auto bytes = ContainerHeader::encode(value);
    return {bytes.begin(), bytes.end()};
}

std::string zlibStream(const std::string& content) {
    uLongf length = compressBound(static_cast<uLong>(content.size()));
    std::string stream(length, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                        reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size()), 9),
              Z_OK);
    stream.resize(length);
    return stream;
}

class StreamingInstallTest : public ::testing::Test {
protected:
    // Puts container on the server as name.zlib and returns the entry that lists it.
    FileEntry serve(const std::string& name, const std::string& container, std::int32_t size) {
        testkit::writeFile(site / "update" / (name + ".zlib"), container);
        return {name, size, static_cast<std::int32_t>(container.size()), 0, testkit::publishedStamp};
    }

    testkit::TempDir site;
    testkit::TempDir program;
    LoopbackServer server{site.path()};
    testkit::ScriptedWindow window;
    HttpTransfer transfer{2};
    UpdateEngine engine{window, transfer, program.path(), server.hostAndPort()};
};

// The header only sizes the work buffer of a one-call decompression (n + n * 0.01 + 12, rounded):
// the file installs whenever that buffer holds the entry's Size, and the file is always exactly
// the entry's Size bytes.
TEST_F(StreamingInstallTest, HeaderOnlyHasToLeaveRoomForTheFile) {
    const std::string content = testkit::patterned(10000);
    const auto size = static_cast<std::int32_t>(content.size());
    enum class Result { Installed, Refused, ErrorBox };
    struct Case {
        const char* name;
        std::int32_t header;
        Result result;
    };
    const Case cases[] = {
        {"equal", size, Result::Installed},
        {"one byte more", size + 1, Result::Installed},
        {"largest whose buffer has a length", 2126221421, Result::Installed},
        {"one byte less: 10111 bytes of room", size - 1, Result::Installed},
        {"least that leaves room: 9889 -> 10000", 9889, Result::Installed},
        {"one less: 9888 -> 9999", 9888, Result::Refused},
        {"zero: 12 bytes of room", 0, Result::Refused},
        {"-1: 11 bytes of room", -1, Result::Refused},
        {"buffer too long to make", std::numeric_limits<std::int32_t>::max(), Result::ErrorBox},
        {"buffer of negative length", -13, Result::ErrorBox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::placeLocal(program.path(), "a.bin", "the old file");
        testkit::ScriptedWindow script;
        UpdateEngine fresh{script, transfer, program.path(), server.hostAndPort()};
        const FileEntry entry = serve("a.bin", littleEndian(c.header) + zlibStream(content), size);
        if (c.result == Result::ErrorBox)
            script.answerNext(MessageAnswer::Ok);

        EXPECT_EQ(fresh.DownloadFile(entry, server.url("/update/"), program.path()), c.result == Result::Installed);
        EXPECT_EQ(script.boxes().size(), c.result == Result::ErrorBox ? 1u : 0u);
        EXPECT_EQ(testkit::readFile(program / "a.bin"), c.result == Result::Installed ? content : "the old file");
        EXPECT_EQ(testkit::listFiles(program.path()), std::set<std::string>{"a.bin"});
    }
}

TEST_F(StreamingInstallTest, HeaderThatLeavesNoRoomIsRefusedBeforeAnythingIsWritten) {
    // The target folder does not exist, so any attempt to write shows as an error box; a refused
    // header must fail silently instead, having opened nothing.
    const std::string content = testkit::patterned(10000);
    const FileEntry entry = serve("a.bin", littleEndian(100) + zlibStream(content), 10000);

    EXPECT_FALSE(engine.DownloadFile(entry, server.url("/update/"), program / "missing"));
    EXPECT_TRUE(window.boxes().empty());
    EXPECT_FALSE(fs::exists(program / "missing"));
}

TEST_F(StreamingInstallTest, BodyThatNeverEndsIsCutAndLeavesTheOldFile) {
    const std::string content = testkit::patterned(20000);
    const auto size = static_cast<std::int32_t>(content.size());
    struct Case {
        const char* name;
        std::string container;
        std::int32_t compressedSize; ///< 0: the container's own length
    };
    const Case cases[] = {
        // A sound container, then more bytes for ever: cut one byte past CompressedSize.
        {"sound container, then more", littleEndian(size) + zlibStream(content), 0},
        // The largest CompressedSize there is, and garbage after a fitting header.
        {"garbage under the largest CompressedSize", littleEndian(size), std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::placeLocal(program.path(), "a.bin", "the old file");
        FileEntry entry = serve("a.bin", c.container, size);
        if (c.compressedSize != 0)
            entry.CompressedSize = c.compressedSize;
        server.setFault("/update/a.bin.zlib", Fault::Endless);
        const std::size_t sentBefore = server.endlessBytesSent("/update/a.bin.zlib");

        EXPECT_FALSE(engine.DownloadFile(entry, server.url("/update/"), program.path()));
        EXPECT_TRUE(window.boxes().empty());
        EXPECT_EQ(testkit::readFile(program / "a.bin"), "the old file");
        EXPECT_EQ(testkit::listFiles(program.path()), std::set<std::string>{"a.bin"});
        // The server could only push what the sockets' buffers hold after the reader stopped.
        EXPECT_LT(server.endlessBytesSent("/update/a.bin.zlib") - sentBefore, std::size_t{64} << 20);
    }
}

TEST_F(StreamingInstallTest, StreamThatInflatesPastTheSizeIsRefused) {
    // 64 MiB of zeros behind a header that, like the manifest, says 10 bytes.
    const std::string bomb = littleEndian(10) + zlibStream(std::string(std::size_t{64} << 20, '\0'));
    testkit::placeLocal(program.path(), "small.txt", "the old file");
    const FileEntry entry = serve("small.txt", bomb, 10);

    EXPECT_FALSE(engine.DownloadFile(entry, server.url("/update/"), program.path()));
    EXPECT_TRUE(window.boxes().empty());
    EXPECT_EQ(testkit::listFiles(program.path()), std::set<std::string>{"small.txt"});
    EXPECT_EQ(testkit::readFile(program / "small.txt"), "the old file");
}

TEST(TemporaryNames, AreRecognisedExactlyAsTheWritersMakeThem) {
    testkit::TempDir folder;
    {
        ReplacementFile replacement(folder / "maps file.dat", "test");
        EXPECT_TRUE(isTemporaryName(replacement.temporaryPath().filename().string()))
            << replacement.temporaryPath();
    }
    EXPECT_TRUE(isTemporaryName(temporarySibling(folder / "client.exe").filename().string()));
    for (const char* name : {"notes.tmp", "a.1-2.tmp", ".tmp", "..1-2.tmp", ".a.1-.tmp", ".a.-2.tmp", ".a.1-2.tmpx",
                             "a.patchmere-.tmp", "client.exe", "a.txt.zlib"})
        EXPECT_FALSE(isTemporaryName(name)) << name;
}

struct LeftoverCase {
    const char* name;
    bool secondary;
    std::vector<std::string> removed; ///< under the program folder
    std::vector<std::string> kept;    ///< under the program folder
};

// Names each row in test output.
void PrintTo(const LeftoverCase& row, std::ostream* out) {
    *out << row.name;
}

class LeftoverTemporaries : public ::testing::TestWithParam<LeftoverCase> {};

// Each pass removes the temporary files of ours in its own folder's tree, also in folders its
// manifest no longer lists, and nothing else: not other files, not the other pass's folder, not
// hidden folders, nothing behind a symbolic link.
TEST_P(LeftoverTemporaries, EachPassRemovesItsOwnInItsFolderTreeOnly) {
    const LeftoverCase& row = GetParam();
    testkit::TempDir site;
    testkit::TempDir program;
    testkit::TempDir outside;
    LoopbackServer server{site.path()};
    const std::vector<PublishedFile> files{{"a.txt", "alpha"},
                                           {"maps\\b.map", "bravo"},
                                           // A folder named like a server's that the manifest lists.
                                           {"data.files\\d.dat", "delta"},
                                           // A published file whose name looks temporary is a file.
                                           {"c.patchmere-1-2.tmp", "charlie"}};
    const fs::path folder = row.secondary ? program / "Srv.files" : program.path();
    testkit::publish(site / "update", files, row.secondary ? "MASTER2.DAT" : "MASTER1.DAT");
    for (const auto& file : files)
        testkit::placeLocal(folder, file.name, file.content);
    for (const auto& name : row.removed)
        testkit::writeFile(program / name, "partial");
    for (const auto& name : row.kept)
        testkit::writeFile(program / name, "not ours to remove");
    testkit::writeFile(outside / ".x.1-2.tmp", "behind a link");
    std::error_code noLink;
    fs::create_directory_symlink(outside.path(), folder / "linked", noLink);

    testkit::ScriptedWindow window;
    HttpTransfer transfer{2};
    UpdateEngine engine(window, transfer, program.path(), server.hostAndPort());
    EXPECT_EQ(row.secondary ? engine.UpdateSecondaryFiles("Srv", server.url("/update/"))
                            : engine.UpdatePrimaryFiles(),
              PassOutcome::Completed);

    for (const auto& name : row.removed)
        EXPECT_FALSE(fs::exists(program / name)) << name;
    for (const auto& name : row.kept)
        EXPECT_TRUE(fs::exists(program / name)) << name;
    for (const auto& file : files)
        EXPECT_EQ(testkit::readFile(entryPath(folder, file.name)), file.content) << file.name;
    EXPECT_TRUE(fs::exists(outside / ".x.1-2.tmp"));
    EXPECT_EQ(server.requests().size(), 1u) << "every file was current";
}

INSTANTIATE_TEST_SUITE_P(
    Passes, LeftoverTemporaries,
    ::testing::Values(
        LeftoverCase{"Primary",
                     false,
                     {".a.txt.123-4.tmp", "maps/.b.map.55-0.tmp", "maps/b.map.patchmere-77-2.tmp",
                      ".MASTER1.DAT.9-9.tmp", "old/.x.1-2.tmp", "old/deeper/.y.partial.tmp",
                      "maps/.gone.map.partial-old.tmp", "data.files/.z.3-4.tmp"},
                     {"notes.tmp", "a.1-2.tmp", "a.txt.zlib", "Srv.files/.b.map.5-6.tmp",
                      "Srv.files/old/.x.7-8.tmp", ".git/.x.1-2.tmp", "maps/.cache/.x.1-2.tmp"}},
        LeftoverCase{"Secondary",
                     true,
                     {"Srv.files/.a.txt.123-4.tmp", "Srv.files/maps/.b.map.55-0.tmp",
                      "Srv.files/old/.x.1-2.tmp", "Srv.files/old/deeper/.y.partial.tmp",
                      ".MASTER2.DAT.9-9.tmp", ".connect.ini.4-4.tmp"},
                     {"Srv.files/notes.tmp", "maps/.b.map.5-6.tmp", "old/.x.7-8.tmp", "data.files/.z.3-4.tmp",
                      "Other.files/.x.1-2.tmp", "Srv.files/.git/.x.1-2.tmp"}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere
