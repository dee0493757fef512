/*
 * Runs DownloadFile, and in one test a whole primary pass, against a loopback web server and the
 * fixture's program folder. A test publishes a file as a compressed container below site/update
 * and gets back the manifest entry that describes it; DownloadFile then takes that entry, a base
 * address and a target folder. The outcome is read from the files on disk, the requests the server
 * recorded and the boxes the scripted window collected, so an expected box is announced before the
 * call that raises it. The failure cases share one table-driven test, which demands that the file
 * already installed survives.
 */
#include "UpdateEngineFixture.h"

#include "support/modFileTime.h"
#include "testkit/FileIdentity.h"

#include <zlib.h>

#include <chrono>
#include <ostream>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::PublishedFile;
using testkit::UpdateEngineTest;
using Fault = LoopbackServer::Fault;

using testkit::downloadErrorBox;

// ---------------------------------------------------------------------------------------------
// DownloadFile

TEST_F(UpdateEngineTest, DownloadInstallsIntoANewSubfolderWithTheManifestTime) {
    const PublishedFile file{"maps\\old town.map", testkit::patterned(50000)};
    const FileEntry entry = testkit::publishFile(site / "update", file);

    EXPECT_TRUE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::listFiles(program.path()), std::set<std::string>{"maps/old town.map"});
    expectInstalled(program.path(), {file}, {entry});
    // The manifest's backslash has become a slash in the address, the space is recorded as a plain
    // space, and .zlib follows the whole name, extension included.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/update/maps/old town.map.zlib"});
    EXPECT_TRUE(window.boxes().empty());
}

// Deeper than the 260 characters a whole Windows path was once limited to: installed with its
// time, then found current, so the next pass fetches nothing.
TEST_F(UpdateEngineTest, AnEntryDeeperThan260CharactersIsInstalledAndFoundCurrent) {
    // Each round appends 40 characters, the current length and a backslash, so the name grows 42,
    // 85, 128, 172, 216, 260 and stops at 304; the file name makes it 317. The number keeps the
    // folder names distinct, and a single folder name stays far below the usual limit of 255
    // characters.
    std::string name;
    while (name.size() < 280)
        name += "a folder with a rather long name number " + std::to_string(name.size()) + "\\";
    name += "deep file.bin";
    const std::vector<PublishedFile> files{{name, testkit::patterned(5000)}, {"near.txt", "near"}};
    const FileList entries = publishPrimary(files);
    const fs::path deep = entryPathOf(program.path(), name);
    // Stops the test if the path is not really long, since the checks below would then prove
    // nothing about depth.
    ASSERT_GT(deep.native().size(), 300u);

    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    expectInstalled(program.path(), files, entries);
    EXPECT_EQ(zlibRequests().size(), 2u);
    const std::uint64_t installed = testkit::fileIdentity(deep);

    // A fresh engine carries nothing over from the first pass, so it has to judge the files by
    // what is on disk.
    UpdateEngine again{window, transfer, program.path(), server.hostAndPort()};
    EXPECT_EQ(again.UpdatePrimaryFiles(), PassOutcome::Completed);
    EXPECT_EQ(zlibRequests().size(), 2u) << "the second pass fetched again";
    // An unchanged identity shows that the file was left in place; comparing contents could not
    // tell it from an equal copy installed again.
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
    // This differs from the real container in both length and content, so even a partial overwrite
    // would show.
    testkit::writeFile(program / "a.txt.zlib", neighbour);

    EXPECT_TRUE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::listFiles(program.path()), (std::set<std::string>{"a.txt", "a.txt.zlib"}));
    EXPECT_EQ(testkit::readFile(program / "a.txt"), file.content);
    EXPECT_EQ(testkit::readFile(program / "a.txt.zlib"), neighbour);

    // The second round fails on purpose, so that the clean-up after a failed download also gets
    // its chance to hit the neighbour.
    server.setFault("/update/a.txt.zlib", Fault::OneByteLong);
    EXPECT_FALSE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::listFiles(program.path()), (std::set<std::string>{"a.txt", "a.txt.zlib"}));
    EXPECT_EQ(testkit::readFile(program / "a.txt.zlib"), neighbour);
}

TEST_F(UpdateEngineTest, DayZeroInstallKeepsTheTimeOfWriting) {
    // The fourth value is the day. Day 0 exists in no calendar, so the entry offers no time that
    // could be set on the file.
    const PublishedFile file{"a.txt", "content", {2004, 1, 0, 0, 3, 5, 0, 0}};
    const FileEntry entry = testkit::publishFile(site / "update", file);

    EXPECT_TRUE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::readFile(program / "a.txt"), "content");
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(program / "a.txt");
    // An hour is generous for a slow run, yet far too short for a time in 2004 to slip through.
    EXPECT_LT(std::chrono::abs(age), std::chrono::hours(1));
    // No file time has day 0, so the freshly installed file still does not match its own entry.
    EXPECT_FALSE(engine.IsFileCurrent(entry, program.path()));
}

TEST_F(UpdateEngineTest, EmptyFileCannotBeInstalled) {
    // A container of the stream of nothing, as no real writer produces it.
    Bytef stream[64];
    // Goes in as the capacity of the buffer and comes out as the number of bytes written.
    uLongf streamLength = sizeof stream;
    ASSERT_EQ(compress2(stream, &streamLength, reinterpret_cast<const Bytef*>(""), 0, 6), Z_OK);
    // A container is a four-byte size followed by the zlib stream. Both parts hold zero bytes, so
    // the strings are built with explicit lengths; a plain C string would end at the first zero.
    const std::string container =
        std::string(4, '\0') + std::string(reinterpret_cast<const char*>(stream), streamLength);
    testkit::writeFile(site / "update" / "empty.txt.zlib", container);
    // CompressedSize counts the four header bytes too. Both sizes agree with the container, so a
    // size mismatch cannot be the cause of the failure.
    const FileEntry entry{"empty.txt", 0, static_cast<std::int32_t>(container.size()), 0,
                          testkit::publishedStamp};

    window.expectBox(downloadErrorBox("empty.txt"), MessageAnswer::Ok);
    EXPECT_FALSE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_FALSE(fs::exists(program / "empty.txt"));
}

TEST_F(UpdateEngineTest, UnsafeNameIsNeverFetchedNorWritten) {
    const FileEntry entry{"..\\escaped.txt", 5, 20, 0, testkit::publishedStamp};
    window.expectBox(downloadErrorBox(entry.Name), MessageAnswer::Ok);
    // The target is a subfolder so that the escaping name would land in the program folder itself,
    // where the listing below would find it.
    EXPECT_FALSE(engine.DownloadFile(entry, primaryBase(), program / "sub"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(testkit::listFiles(program.path()).empty());
}

// One way for a download to go wrong: a fault in the server's answer, or a change to the published
// container or its entry. Rows are filled by position, so the order of the fields matters.
struct InstallFailure {
    const char* name;
    friend void PrintTo(const InstallFailure& row, std::ostream* out) { *out << row.name; }
    Fault fault = Fault::None;
    // Null leaves the container as published. A plain function pointer is enough because the
    // lambdas in the table capture nothing.
    void (*spoil)(std::string& container, FileEntry& entry) = nullptr;
    bool errorBox = false; ///< a run-time error (box) rather than a silent size mismatch
};

class DownloadFailureTest : public UpdateEngineTest, public ::testing::WithParamInterface<InstallFailure> {};

TEST_P(DownloadFailureTest, FailsAndKeepsThePreviousFileWhole) {
    const PublishedFile file{"maps\\data.bin", testkit::patterned(20000, 7)};
    FileEntry entry = testkit::publishFile(site / "update", file);
    if (GetParam().spoil) {
        // The container is rewritten after the entry was made from the intact one, so the entry
        // keeps its sizes unless the row changes them itself.
        const auto packed = testkit::packedPath(site / "update", file.name);
        std::string container = testkit::readFile(packed);
        GetParam().spoil(container, entry);
        testkit::writeFile(packed, container);
    }
    server.setFault("/update/maps/data.bin.zlib", GetParam().fault);
    testkit::placeLocal(program.path(), file.name, "the previous version", {2001, 1, 0, 1, 1, 1, 0, 0});
    if (GetParam().errorBox)
        window.expectBox(downloadErrorBox(file.name), MessageAnswer::Ok);

    EXPECT_FALSE(engine.DownloadFile(entry, primaryBase(), program.path()));
    EXPECT_EQ(testkit::readFile(program / "maps" / "data.bin"), "the previous version");
    // The listing also catches a temporary or half-written file left beside the old one.
    EXPECT_EQ(testkit::listFiles(program.path()), std::set<std::string>{"maps/data.bin"});
    EXPECT_EQ(window.boxes().size(), GetParam().errorBox ? 1u : 0u);
}

// Error answers and a cut connection raise the box; bodies of the wrong length and containers that
// do not unpack to the stated size fail silently.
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
                                         // The range starts well past the header and the length
                                         // stays the same, so the size checks on the body cannot
                                         // catch this.
                                         for (std::size_t i = 100; i < 140; ++i)
                                             container[i] = static_cast<char>(~container[i]);
                                     }},
                      // Every byte decompresses, only the checksum fails: the length fits, the code does not.
                      InstallFailure{"ChecksumMismatch", Fault::None,
                                     [](std::string& container, FileEntry&) {
                                         // A zlib stream ends with its four-byte Adler-32
                                         // checksum, so the last byte belongs to that and not to
                                         // the data.
                                         container.back() = static_cast<char>(container.back() ^ 0x01);
                                     }},
                      // 2048 bytes short: its work buffer cannot hold the file (a header that states
                      // more, or a little less, installs: StreamingInstallTest).
                      InstallFailure{"HeaderUnderstatesTheSize", Fault::None,
                                     [](std::string& container, FileEntry&) {
                                         // The second header byte counts in steps of 256, so 8
                                         // less is 2048 less: 20000 is 0x4E20, and 0x4620 is
                                         // 17952.
                                         container[1] = static_cast<char>(container[1] - 8);
                                     }},
                      InstallFailure{"ManifestSizeDiffers", Fault::None,
                                     [](std::string&, FileEntry& entry) {
                                         // The entry now says 20001 while the stream unpacks to
                                         // 20000.
                                         entry.Size += 1;
                                     }},
                      InstallFailure{"CompressedSizeDiffers", Fault::None,
                                     [](std::string&, FileEntry& entry) {
                                         // The mirror image of BodyOneByteLong: the body is
                                         // intact, but the entry expects one byte less.
                                         entry.CompressedSize -= 1;
                                     }}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere
