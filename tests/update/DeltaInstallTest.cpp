/*
 * Tests how UpdateEngine brings an installed pack file up to date from a few chunks, and when it
 * takes the whole container instead. The fixture installs version 1 through a real pass against a
 * LoopbackServer, publishes version 2 and notes the bytes served so far. Each test then disturbs
 * the site, the download or the installed files, runs a pass and looks at three things: the calls
 * the window received, the content on disk and the traffic the server counted. The derived
 * fixtures add faults that force the fallback, and a signature that may or may not cover the chunk
 * index.
 */
#include "testkit/UpdateSite.h"

#include "delta/ChunkIndexParser.h"
#include "signing/SequenceFile.h"
#include "signing/SignatureDocument.h"
#include "signing/SignatureVerifier.h"
#include "support/TemporaryName.h"
#include "testkit/LoopbackServer.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "update/HttpTransfer.h"
#include "update/Manifest.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::PublishedFile;
using Fault = LoopbackServer::Fault;

// Given to version 2 of pack.dat, and to the foreign file whose index is swapped in below, so that
// their stamps agree.
constexpr CalendarTime newerStamp{2004, 2, 0, 12, 4, 6, 0, 0};

// A new version of content: eight scattered 4 KiB regions rewritten and 1,000 bytes inserted at
// 40 %, as a patch does to a game's pack file.
std::string patched(std::string content) {
    // 33,768 bytes: eight blocks for the regions and the last 1,000 for the insertion.
    const std::string fresh = testkit::patterned(8 * 4096 + 1000, 99);
    for (int region = 0; region < 8; ++region) {
        // For 3 MiB the step is 3145728 / 9 = 349525, so the regions start at 349525, 699050 and
        // so on up to 2796200, well apart from each other.
        const std::size_t at = content.size() / 9 * static_cast<std::size_t>(region + 1);
        content.replace(at, 4096, fresh.substr(static_cast<std::size_t>(region) * 4096, 4096));
    }
    // Lands at 1258291, between the third and fourth region. All content behind it moves by 1,000
    // bytes, so an update that compares only equal offsets would find little to reuse.
    content.insert(content.size() * 2 / 5, fresh.substr(8 * 4096));
    return content;
}


// A big pack file and a small one, installed at version 1; then version 2 of the pack file published.
class DeltaInstallTest : public ::testing::Test {
protected:
    // The order matters: version 1 must be installed before version 2 replaces it on the site, and
    // the byte count is taken last so that the first install is left out of it. A failed assertion
    // here keeps the test body from running.
    void SetUp() override {
        oldPack = testkit::patterned(3u << 20, 7);
        newPack = patched(oldPack);
        publishVersion({{"pack.dat", oldPack}, {"notes.txt", "a small file"}});
        ASSERT_NE(runPass(), notCompleted);
        ASSERT_EQ(testkit::readFile(program / "pack.dat"), oldPack);
        publishVersion({{"pack.dat", newPack, newerStamp}, {"notes.txt", "a small file"}});
        containerSize = fs::file_size(testkit::packedPath(site / "update", "pack.dat"));
        servedBefore = server.bytesServed("/update/pack.dat.zlib") + server.bytesServed("/update/pack.dat.zlib.idx");
    }

    // Content over 1,000 bytes is published with a chunk index, anything smaller without one, so
    // notes.txt has none. Entries keep the order of the list, which cutPackDownload relies on when
    // it takes entry 0 as pack.dat.
    void publishVersion(const std::vector<PublishedFile>& files) {
        FileList entries;
        for (const auto& file : files)
            entries.push_back(file.content.size() > 1000 ? testkit::publishChunkedFile(site / "update", file)
                                                         : testkit::publishFile(site / "update", file));
        writeManifest(site / "update" / "MASTER1.DAT", entries);
    }

    // Returned in place of the window's calls when a pass fails, so a comparison with
    // expectedCalls fails as well.
    inline static const std::vector<std::string> notCompleted{"not completed"};

    // What the pass showed, one line a call.
    std::vector<std::string> runPass(bool repair = false, std::shared_ptr<SignatureVerifier> verifier = {}) {
        // Window, transfer and engine are new for each pass. Whatever one pass hands to the next
        // must therefore lie on disk, as after a restart of the launcher.
        testkit::ScriptedWindow window;
        HttpTransfer transfer{2};
        UpdateEngine engine(window, transfer, program.path(), server.hostAndPort(), std::move(verifier));
        engine.setRepair(repair);
        if (engine.UpdatePrimaryFiles() != PassOutcome::Completed)
            return notCompleted;
        return window.callLines();
    }

    // Removes the installed pack file and cuts its next download through engine half way: what
    // arrived stays under the entry's partial name.
    FileEntry cutPackDownload(UpdateEngine& engine, testkit::ScriptedWindow& window) {
        // Without the installed file there is nothing to take unchanged chunks from, so the engine
        // asks for the container itself.
        fs::remove(program / "pack.dat");
        const FileEntry pack = loadManifest(site / "update" / "MASTER1.DAT").at(0);
        EXPECT_EQ(pack.Name, "pack.dat");
        // Prepares the answer to the message that the failed download brings up.
        window.answerNext(MessageAnswer::Ok);
        server.setFault("/update/pack.dat.zlib", Fault::CutMidBody);
        EXPECT_FALSE(engine.DownloadFile(pack, server.url("/update/"), program.path()));
        // Lifted at once, so that the caller's next attempt meets a healthy server.
        server.setFault("/update/pack.dat.zlib", Fault::None);
        EXPECT_TRUE(fs::exists(partialSibling(program / "pack.dat")));
        EXPECT_FALSE(fs::exists(program / "pack.dat"));
        return pack;
    }

    // Container and index traffic since version 2 was published. The index counts too, so a saving
    // in chunks cannot hide its cost.
    std::uint64_t packBytesThisRun() const {
        return server.bytesServed("/update/pack.dat.zlib") + server.bytesServed("/update/pack.dat.zlib.idx") -
               servedBefore;
    }

    testkit::TempDir site;
    testkit::TempDir program;
    // Serves the folder of site, which has to be declared before it and is destroyed after it.
    LoopbackServer server{site.path()};
    std::string oldPack;
    std::string newPack;
    std::uint64_t containerSize = 0;
    std::uint64_t servedBefore = 0;
};

const std::vector<std::string> expectedCalls{"progress 0",
                                             "status Getting primary file info...",
                                             "progress 5",
                                             "progress 10",
                                             "status Checking primary files...",
                                             "status Checking pack.dat . . .",
                                             "status Updating pack.dat . . .",
                                             "progress 55",
                                             "status Checking notes.txt . . .",
                                             "progress 100",
                                             "progress 100",
                                             "status Primary Update Complete"};

TEST_F(DeltaInstallTest, ChangedChunksAloneAreFetchedAndTheFileIsExact) {
    // A second name for the old file: its content must still be the old one after the pass, so
    // nothing was ever written into it.
    fs::create_hard_link(program / "pack.dat", program / "old-pack-link");

    EXPECT_EQ(runPass(), expectedCalls);
    EXPECT_EQ(testkit::readFile(program / "pack.dat"), newPack);
    EXPECT_EQ(testkit::readFile(program / "old-pack-link"), oldPack);
    EXPECT_GT(server.rangeRequests("/update/pack.dat.zlib"), 0);
    // Less than a tenth of the container, index included. The rewritten and inserted bytes come to
    // about 33 KB of 3 MiB, which leaves room for whole chunks around each change.
    EXPECT_LT(packBytesThisRun() * 10, containerSize) << packBytesThisRun() << " of " << containerSize;
    for (const auto& name : testkit::listFiles(program.path()))
        EXPECT_FALSE(isTemporaryName(fs::path(name).filename().string())) << name << " was left behind";
    // Current now: nothing more to fetch.
    const std::uint64_t afterFirst = server.bytesServed();
    runPass();
    // The second pass may cost exactly one manifest, so a single further request with a body would
    // break the equality.
    EXPECT_EQ(server.bytesServed() - afterFirst, fs::file_size(site / "update" / "MASTER1.DAT"));
}

// Whatever keeps the chunks from serving, the whole container installs the entry, and the player
// sees exactly what a whole download shows.
struct Fallback {
    const char* name;
    const char* path; ///< under /update/
    Fault fault;      ///< None: the file is replaced by `content` instead
    const char* content = nullptr; ///< nullptr with Fault::None: the file is removed
    friend void PrintTo(const Fallback& row, std::ostream* out) { *out << row.name; }
};

// Inherits the installed version 1 and the published version 2, so each row starts from a state in
// which chunks would otherwise be used.
class DeltaFallbackTest : public DeltaInstallTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(DeltaFallbackTest, FetchesTheWholeContainerWithTheSameVisibleSteps) {
    const Fallback& row = GetParam();
    const fs::path file = site / "update" / row.path;
    // The fault stays set for the whole pass. With a container fault, the plain download of the
    // same path still has to succeed, as these faults concern range requests.
    if (row.fault != Fault::None)
        server.setFault(std::string("/update/") + row.path, row.fault);
    else if (row.content == nullptr)
        fs::remove(file);
    else
        testkit::writeFile(file, row.content);

    // The same list as for a chunk update, so the window shows no trace of the failed attempt.
    EXPECT_EQ(runPass(), expectedCalls);
    EXPECT_EQ(testkit::readFile(program / "pack.dat"), newPack);
    EXPECT_GE(server.bytesServed("/update/pack.dat.zlib"), containerSize);
    for (const auto& name : testkit::listFiles(program.path()))
        EXPECT_FALSE(isTemporaryName(fs::path(name).filename().string())) << name << " was left behind";
}

// The first three rows spoil the index, the last three the container's range answers. NoIndex
// leaves content at nullptr, which removes the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaFallbackTest,
    ::testing::Values(Fallback{"NoIndex", "pack.dat.zlib.idx", Fault::None},
                      Fallback{"MalformedIndex", "pack.dat.zlib.idx", Fault::None, "PMCX this is no index"},
                      Fallback{"IndexServerIgnoresRanges", "pack.dat.zlib.idx", Fault::IgnoresRanges},
                      Fallback{"ContainerServerIgnoresRanges", "pack.dat.zlib", Fault::IgnoresRanges},
                      Fallback{"CorruptedChunk", "pack.dat.zlib", Fault::CorruptRangeAnswers},
                      Fallback{"TruncatedRangeAnswer", "pack.dat.zlib", Fault::CutRangeAnswers}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DeltaInstallTest, AnInterruptedDownloadResumesFromWhatArrived) {
    testkit::ScriptedWindow window;
    HttpTransfer transfer{2};
    UpdateEngine engine(window, transfer, program.path(), server.hostAndPort());
    const FileEntry pack = cutPackDownload(engine, window);

    // The same engine and entry again, now without the fault. The partial file from the cut
    // download is all that can save traffic here.
    EXPECT_TRUE(engine.DownloadFile(pack, server.url("/update/"), program.path()));
    EXPECT_EQ(testkit::readFile(program / "pack.dat"), newPack);
    // Covers both attempts together. Starting over after a cut half way would cost about one and a
    // half containers; resuming stays near one, with a tenth to spare.
    EXPECT_LE(packBytesThisRun(), containerSize * 11 / 10) << packBytesThisRun() << " of " << containerSize;
    EXPECT_EQ(testkit::listFiles(program.path()), (std::set<std::string>{"notes.txt", "pack.dat"}));
}

// The pass's clean-up keeps what an interrupted install of a listed entry left, for the pass to
// resume from, and removes temporaries wherever the manifest no longer lists anything.
TEST_F(DeltaInstallTest, APassResumesFromAPartialFileAndRemovesTemporariesOfUnlistedFolders) {
    {
        // The inner block destroys this engine and its transfer before the pass below, which then
        // has only the partial file to go by.
        testkit::ScriptedWindow window;
        HttpTransfer transfer{2};
        UpdateEngine engine(window, transfer, program.path(), server.hostAndPort());
        cutPackDownload(engine, window);
    }
    testkit::writeFile(partialSibling(program / "old" / "maps" / "gone.map"), "an unlisted folder's");
    testkit::writeFile(program / "old" / ".gone.txt.12-3.tmp", "an unlisted folder's");
    // Taken after the cut download, so the bytes it fetched are not charged to the pass.
    const std::uint64_t before = packBytesThisRun();

    EXPECT_EQ(runPass(), expectedCalls);
    EXPECT_EQ(testkit::readFile(program / "pack.dat"), newPack);
    // Written without division: less than three quarters of the container, where a download from
    // the start would need all of it.
    EXPECT_LT((packBytesThisRun() - before) * 4, containerSize * 3)
        << "resumed from what arrived: " << packBytesThisRun() - before << " of " << containerSize;
    // The list names files only. It shows that both temporaries under old are gone and that the
    // partial file has become pack.dat.
    EXPECT_EQ(testkit::listFiles(program.path()), (std::set<std::string>{"notes.txt", "pack.dat"}));
}

TEST_F(DeltaInstallTest, SmallFilesAndFreshInstallsFetchNoIndex) {
    // The new text is 15 bytes long against 12 published, so an ordinary pass notices it by size
    // alone.
    testkit::writeFile(program / "notes.txt", "changed locally");
    fs::remove(program / "pack.dat");
    // Thirteen calls: the usual twelve and an Updating line for notes.txt.
    EXPECT_EQ(runPass().size(), expectedCalls.size() + 1) << "\"Updating notes.txt\" too";
    EXPECT_EQ(server.hits("/update/notes.txt.zlib.idx"), 0);
    // Hits count from the start of the server, so the first install of version 1 in SetUp is
    // covered as well.
    EXPECT_EQ(server.hits("/update/pack.dat.zlib.idx"), 0) << "nothing local to start from";
}

// A byte changed on disk behind the file's back: same size, same time.
void flipByteKeepingTime(const fs::path& file, std::size_t at) {
    // Read before the write, which sets a new time, and put back after it. Flipping one bit
    // guarantees a different byte; the offset has to lie inside the file.
    const auto time = fs::last_write_time(file);
    std::string content = testkit::readFile(file);
    content[at] = static_cast<char>(content[at] ^ 0x01);
    testkit::writeFile(file, content);
    fs::last_write_time(file, time);
}

TEST_F(DeltaInstallTest, RepairFindsAChangedByteThatKeptSizeAndTimeAndFetchesOneChunk) {
    // Brings the pack file to version 2 first, so that the flipped byte is its only difference
    // from the published content.
    runPass();
    ASSERT_EQ(testkit::readFile(program / "pack.dat"), newPack);
    flipByteKeepingTime(program / "pack.dat", newPack.size() / 3);
    flipByteKeepingTime(program / "notes.txt", 3);

    const std::uint64_t zlibBefore = server.bytesServed("/update/pack.dat.zlib");
    const int rangesBefore = server.rangeRequests("/update/pack.dat.zlib");
    // Eleven calls, as neither file gets an Updating line. Size and time still match, and an
    // ordinary pass goes by those.
    EXPECT_EQ(runPass().size(), expectedCalls.size() - 1) << "an ordinary pass sees nothing wrong";
    EXPECT_NE(testkit::readFile(program / "pack.dat"), newPack);

    const std::vector<std::string> repaired = runPass(true);
    EXPECT_EQ(std::count(repaired.begin(), repaired.end(), "status Updating pack.dat . . ."), 1);
    EXPECT_EQ(std::count(repaired.begin(), repaired.end(), "status Updating notes.txt . . ."), 1);
    EXPECT_EQ(testkit::readFile(program / "pack.dat"), newPack);
    EXPECT_EQ(testkit::readFile(program / "notes.txt"), "a small file");
    // The index leads repair to the one chunk around the changed byte, so a single range request
    // has to do.
    EXPECT_EQ(server.rangeRequests("/update/pack.dat.zlib") - rangesBefore, 1);
    // An upper bound of 32 KiB for that chunk in its packed form, against a container for 3 MiB of
    // content.
    EXPECT_LE(server.bytesServed("/update/pack.dat.zlib") - zlibBefore, 32u * 1024);

    // Nothing differs any more: a second repair only reads.
    EXPECT_EQ(runPass(true).size(), expectedCalls.size() - 1);
}

// How a signed site's signature speaks of the big file's index.
enum class IndexVouching {
    Signed,      ///< the index's top is signed
    NotNamed,    ///< a signature of the first version, which names no index
    SwappedAfter ///< signed, then the index replaced by a well-formed one for other content
};

struct SignedDeltaCase {
    const char* name;
    IndexVouching vouching;
    // Selects which traffic the test expects. The calls shown and the installed content are the
    // same in every row.
    bool usesChunks;
    friend void PrintTo(const SignedDeltaCase& row, std::ostream* out) { *out << row.name; }
};

// Signs the site in each test rather than in SetUp, whose pass for version 1 runs without a
// verifier.
class SignedDeltaTest : public DeltaInstallTest, public ::testing::WithParamInterface<SignedDeltaCase> {
protected:
    // Hashes only the leading part of the index, whose length chunkIndexTopLength reads from the
    // index bytes. The span is a view into the local string, so the digest has to be finished
    // before the function returns.
    static Digest indexTopDigest(const fs::path& index) {
        const std::string bytes = testkit::readFile(index);
        const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return sha256(all.first(chunkIndexTopLength(all)));
    }

    // Hashes the manifest and the containers as they lie on disk, so it must run after publishing.
    // Any later change to those files no longer matches the signature.
    void signManifest(bool withIndexTops) {
        const fs::path folder = site / "update";
        SignatureDocument document;
        document.fileName = "MASTER1.DAT";
        // Today's signatures name their site; one of the first version named neither site nor index.
        if (withIndexTops)
            document.site = std::string(primarySite);
        document.sequence = 2;
        document.fileDigest = sha256File(folder / "MASTER1.DAT");
        // The lists of digests follow the order of the manifest, one item for each entry.
        for (const FileEntry& entry : loadManifest(folder / "MASTER1.DAT")) {
            document.containers.push_back(sha256File(testkit::packedPath(folder, entry.Name)));
            fs::path index = testkit::packedPath(folder, entry.Name);
            index += ".idx";
            // An entry without an index, such as notes.txt, still gets an empty item, so that both
            // lists keep the same positions. For a signature of the first version the list stays
            // empty altogether.
            if (withIndexTops)
                document.indexTops.push_back(fs::exists(index) ? std::optional(indexTopDigest(index)) : std::nullopt);
        }
        testkit::writeFile(folder / "MASTER1.DAT.sig", signDocument(document, key));
    }

    testkit::TempDir settings;
    SecretKey key = generateSecretKey();
    // Needs settings and key, so both are declared above it. The sequence file lies in a folder of
    // its own, outside the program folder.
    std::shared_ptr<SignatureVerifier> verifier =
        std::make_shared<SignatureVerifier>(key.publicKey(), std::make_shared<SequenceFile>(settings / "sequences"));
};

TEST_P(SignedDeltaTest, AKeyedLauncherUsesOnlyAnIndexItsKeySigned) {
    const SignedDeltaCase& row = GetParam();
    // Comes before the swap below, so the signature still speaks of the index that was published.
    signManifest(row.vouching != IndexVouching::NotNamed);
    if (row.vouching == IndexVouching::SwappedAfter) {
        // Self-consistent, so only the signature can tell it is not the published one.
        testkit::TempDir other;
        std::string otherContent = newPack;
        // One flipped bit keeps the length and nearly all chunks the same, so the foreign index
        // looks as plausible as it can.
        otherContent[otherContent.size() / 2] ^= 0x01;
        testkit::publishChunkedFile(other.path(), {"pack.dat", otherContent, newerStamp});
        testkit::writeFile(site / "update" / "pack.dat.zlib.idx", testkit::readFile(other / "pack.dat.zlib.idx"));
    }

    EXPECT_EQ(runPass(false, verifier), expectedCalls);
    EXPECT_EQ(testkit::readFile(program / "pack.dat"), newPack);
    if (row.usesChunks) {
        EXPECT_GT(server.rangeRequests("/update/pack.dat.zlib"), 0);
        EXPECT_LT(packBytesThisRun() * 10, containerSize) << packBytesThisRun() << " of " << containerSize;
    } else {
        // Neither an unnamed nor a swapped index may lead to a chunk request; the engine has to
        // turn it down before it asks for the first range.
        EXPECT_EQ(server.rangeRequests("/update/pack.dat.zlib"), 0);
        EXPECT_GE(server.bytesServed("/update/pack.dat.zlib"), containerSize);
    }
    if (row.vouching == IndexVouching::NotNamed) {
        EXPECT_EQ(server.hits("/update/pack.dat.zlib.idx"), 0) << "an index no signature names is not fetched";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedDeltaTest,
                         ::testing::Values(SignedDeltaCase{"Signed", IndexVouching::Signed, true},
                                           SignedDeltaCase{"NotNamed", IndexVouching::NotNamed, false},
                                           SignedDeltaCase{"SwappedAfter", IndexVouching::SwappedAfter, false}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere
