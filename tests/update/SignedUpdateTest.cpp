/*
 * Runs the real update engine against a site published and signed on a loopback server, and checks
 * what a signature lets through to the program folder. A test publishes files, signs them, perhaps
 * damages something afterwards, queues the answers to the message boxes it expects, then runs a
 * pass. The result is read from the pass outcome, the folder contents, the server's hit counts and
 * the sequence number stored for that site and manifest. Engines are rebuilt between runs, so what
 * carries over is the files on disk and the shared verifier with its store.
 */
#include "testkit/UpdateSite.h"

#include "signing/SequenceFile.h"
#include "signing/SignatureDocument.h"
#include "signing/SignatureVerifier.h"
#include "testkit/EngineBoxes.h"
#include "testkit/LoopbackServer.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::PublishedFile;

using testkit::fatalErrorBox;
using testkit::fileDownloadErrorBox;
using testkit::lastChanceBox;

// Flips the lowest bit of one byte, so the content differs while the length stays the same. The
// offset wraps around: 300 in a file of 200 bytes changes byte 100. The file must not be empty, as
// the remainder would divide by zero.
void flipByte(const fs::path& path, std::size_t at) {
    std::string bytes = testkit::readFile(path);
    bytes[at % bytes.size()] ^= 0x01;
    testkit::writeFile(path, bytes);
}

// What is published: version 2 of three files; the program folder holds version 1 of them.
std::vector<PublishedFile> version(int number) {
    // The tag is the one difference between two versions. One-digit numbers give tags of equal
    // length, so versions 1 and 2 of a file have the same size and differ in content.
    const std::string tag = "v" + std::to_string(number) + " ";
    return {{"client.exe", tag + testkit::patterned(4000, 1)},
            {"maps\\harbor.map", tag + testkit::patterned(2500, 2)},
            {"readme.txt", tag + testkit::patterned(900, 3)}};
}

// A signed update site on a loopback server and a launcher's engine built with its public key.
class SignedUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        for (const PublishedFile& file : version(1))
            testkit::placeLocal(program.path(), file.name, file.content, {2003, 5, 0, 1, 2, 3, 0, 0});
        // Taken after the old files are placed, so a test that expects a refused update can
        // compare the whole folder with it.
        before = snapshot();
    }

    // Publishes files as <folder>/<manifest> with its signature by signer at sequence, for the
    // site signedFor (nullopt: as signed before signatures named a site).
    void publishSigned(const std::string& folder, const std::vector<PublishedFile>& files,
                       const std::string& manifest, std::uint64_t sequence, const SecretKey& signer,
                       std::optional<std::string> signedFor) {
        // The manifest and containers have to be on disk first, because the digests below are
        // computed from the published files. Whatever a test changes after this function returns
        // no longer matches the signature.
        const FileList entries = testkit::publish(site / folder, files, manifest);
        SignatureDocument document;
        document.fileName = manifest;
        document.site = std::move(signedFor);
        document.sequence = sequence;
        document.fileDigest = sha256File(site / folder / manifest);
        // Container digests follow the order of the entries returned by publish.
        for (const FileEntry& entry : entries)
            document.containers.push_back(sha256File(testkit::packedPath(site / folder, entry.Name)));
        testkit::writeFile(site / folder / (manifest + ".sig"), signDocument(document, signer));
    }
    void publishPrimary(std::uint64_t sequence = 100) {
        publishSigned("update", version(2), "MASTER1.DAT", sequence, key, primary);
    }
    // A server's own site, servers/<name>/, signed for the server's name.
    void publishServer(const std::string& name, const std::vector<PublishedFile>& files,
                       std::uint64_t sequence) {
        publishSigned("servers/" + name, files, "MASTER2.DAT", sequence, key, name);
    }

    // Builds a fresh engine for each call, as if the program had been started again. A null
    // verifier stands for a launcher without a key.
    UpdateEngine launcher(std::shared_ptr<SignatureVerifier> with) {
        return UpdateEngine(window, transfer, program.path(), server.hostAndPort(),
                            std::move(with));
    }
    // Gives an empty string when no error was shown, so a test searching for a message fails
    // normally instead of reading past an empty list.
    std::string lastError() const {
        const auto errors = window.errors();
        return errors.empty() ? std::string() : errors.back();
    }
    // Reads the store that the verifier also holds, so it sees what a pass has just recorded. The
    // tests expect 0 where nothing has been accepted.
    std::uint64_t remembered(const std::string& siteName, const std::string& manifest) const {
        return store->lastAccepted(publicationPlace(siteName, manifest));
    }
    // Maps relative names to contents, so comparing two snapshots notices added, removed and
    // changed files alike.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& name : testkit::listFiles(program.path()))
            files[name] = testkit::readFile(program / name);
        return files;
    }
    // Manifest names use backslashes: "maps\harbor.map" is looked up as "maps/harbor.map". Only
    // the listed files are checked; extra files in the folder do not fail it.
    void expectInstalled(const std::vector<PublishedFile>& files, const fs::path& folder) {
        for (const PublishedFile& file : files) {
            std::string name = file.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            EXPECT_EQ(testkit::readFile(folder / name), file.content) << name;
        }
    }

    // Declaration order matters: the server needs the site folder, the store needs the settings
    // folder, and the verifier needs both key and store. Destruction runs in reverse, so the
    // server is gone before the folder it serves.
    testkit::TempDir site;
    testkit::TempDir program;
    testkit::TempDir settings;
    LoopbackServer server{site.path()};
    testkit::ScriptedWindow window;
    HttpTransfer transfer{2};
    SecretKey key = generateSecretKey();
    std::shared_ptr<SequenceFile> store = std::make_shared<SequenceFile>(settings / "sequences");
    std::shared_ptr<SignatureVerifier> verifier = std::make_shared<SignatureVerifier>(key.publicKey(), store);
    std::map<std::string, std::string> before;
    const std::string primary{primarySite};
};

TEST_F(SignedUpdate, ASignedSiteInstallsBothPassesUnderOneKey) {
    publishPrimary();
    publishServer("Harbor", {{"harbor.cfg", testkit::patterned(700, 9)}}, 7);
    fs::create_directory(program / "Harbor.files");
    UpdateEngine engine = launcher(verifier);
    EXPECT_EQ(engine.UpdatePrimaryFiles(), PassOutcome::Completed);
    engine.UpdateSecondaryFiles("Harbor", server.url("/servers/Harbor/"));
    EXPECT_EQ(window.boxes().size(), 0u);
    EXPECT_EQ(window.lastStatus(), "Update Complete");
    expectInstalled(version(2), program.path());
    expectInstalled({{"harbor.cfg", testkit::patterned(700, 9)}}, program / "Harbor.files");
    // The two passes keep separate numbers, so the server's 7 is accepted although the primary
    // site has just recorded 100.
    EXPECT_EQ(remembered(primary, "MASTER1.DAT"), 100u);
    EXPECT_EQ(remembered("Harbor", "MASTER2.DAT"), 7u);
}

TEST_F(SignedUpdate, ALauncherWithoutAKeyIgnoresTheSignatures) {
    publishPrimary();
    // With a verifier this damage would refuse the manifest. The hit count of 0 below shows that
    // without one the signature is not even requested.
    flipByte(site / "update" / "MASTER1.DAT.sig", 40);
    EXPECT_EQ(launcher(nullptr).UpdatePrimaryFiles(), PassOutcome::Completed);
    expectInstalled(version(2), program.path());
    EXPECT_EQ(server.hits("/update/MASTER1.DAT.sig"), 0);
}

// Each way the manifest's signature can fail: the pass treats the manifest as not fetched, asks
// "Last Chance...", and nothing of the site reaches the program folder.
struct ManifestTamper {
    const char* name;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
    // raw bytes.
    friend void PrintTo(const ManifestTamper& row, std::ostream* out) { *out << row.name; }
    std::function<void(const fs::path& update)> apply;
};

const ManifestTamper manifestTampers[] = {
    {"UnsignedSite",
     [](const fs::path& update) {
         fs::remove(update / "MASTER1.DAT.sig");
     }},
    {"FlippedManifestByte",
     [](const fs::path& update) {
         flipByte(update / "MASTER1.DAT", 9);
     }},
    {"FlippedSignatureByte",
     [](const fs::path& update) {
         flipByte(update / "MASTER1.DAT.sig", 300);
     }},
    {"EmptySignature",
     [](const fs::path& update) {
         testkit::writeFile(update / "MASTER1.DAT.sig", "");
     }},
    {"TruncatedSignature",
     [](const fs::path& update) {
         const auto text = testkit::readFile(update / "MASTER1.DAT.sig");
         testkit::writeFile(update / "MASTER1.DAT.sig", text.substr(0, text.size() - 20));
     }},
    {"HugeSignature",
     [](const fs::path& update) {
         // Four times the limit, so the size alone is reason enough to refuse it.
         testkit::writeFile(update / "MASTER1.DAT.sig", std::string(maxSignatureBytes * 4, 'c'));
     }},
    {"MalformedSignature",
     [](const fs::path& update) {
         testkit::writeFile(update / "MASTER1.DAT.sig", "<html>404 Not Found</html>\n");
     }},
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base. Each row gets its own fixture, so damage does
// not carry over to the next.
class SignedManifestRefused : public SignedUpdate, public ::testing::WithParamInterface<ManifestTamper> {};

TEST_P(SignedManifestRefused, NothingUnverifiedReachesTheDisk) {
    publishPrimary();
    // Done after signing, so the signature was made for the undamaged manifest.
    GetParam().apply(site / "update");
    window.expectBox(lastChanceBox, MessageAnswer::Yes);
    EXPECT_EQ(launcher(verifier).UpdatePrimaryFiles(), PassOutcome::Skipped);
    EXPECT_EQ(window.unusedAnswers(), 0u);
    EXPECT_EQ(snapshot(), before);
    // The refusal comes before any container is requested, and the check below shows that the
    // refused sequence number is not recorded.
    EXPECT_EQ(server.hits("/update/client.exe.zlib"), 0);
    EXPECT_EQ(remembered(primary, "MASTER1.DAT"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedManifestRefused, ::testing::ValuesIn(manifestTampers),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SignedUpdate, AnotherKeysSignatureIsRefused) {
    // Site, file name and sequence are all as expected; the freshly generated key is the only
    // thing wrong.
    publishSigned("update", version(2), "MASTER1.DAT", 100, generateSecretKey(), primary);
    window.expectBox(lastChanceBox, MessageAnswer::Yes);
    EXPECT_EQ(launcher(verifier).UpdatePrimaryFiles(), PassOutcome::Skipped);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SignedUpdate, AnOlderManifestReplayedAfterANewerOneIsRefused) {
    publishPrimary(100);
    EXPECT_EQ(launcher(verifier).UpdatePrimaryFiles(), PassOutcome::Completed);
    // The first pass changed the folder, so the state to preserve is this one and not the one from
    // SetUp.
    const auto installed = snapshot();

    // The publication before it, validly signed, served again (a stale mirror, an attacker).
    publishSigned("update", version(1), "MASTER1.DAT", 99, key, primary);
    // Answering No ends the program by exception, whereas Yes in the tests above skips the pass
    // and returns.
    window.expectBox(lastChanceBox, MessageAnswer::No);
    EXPECT_THROW(launcher(verifier).UpdatePrimaryFiles(), ProgramEnd);
    EXPECT_EQ(snapshot(), installed);
    EXPECT_EQ(remembered(primary, "MASTER1.DAT"), 100u);
}

// Numbers are kept per site and manifest: another spelling of the same host is the same site.
TEST_F(SignedUpdate, AnOlderManifestThroughAnotherSpellingOfTheHostIsRefused) {
    const std::string port = server.hostAndPort().substr(server.hostAndPort().rfind(':'));
    for (const std::string spelling : {"localhost", "127.1"}) {
        SCOPED_TRACE(spelling);
        // On the second round 100 is already recorded, and the pass must still complete: an equal
        // number is accepted, a lower one such as 99 is not.
        publishPrimary(100);
        UpdateEngine first(window, transfer, program.path(), "127.0.0.1" + port, verifier);
        ASSERT_EQ(first.UpdatePrimaryFiles(), PassOutcome::Completed);
        const auto installed = snapshot();

        publishSigned("update", version(1), "MASTER1.DAT", 99, key, primary);
        window.expectBox(lastChanceBox, MessageAnswer::Yes);
        UpdateEngine second(window, transfer, program.path(), spelling + port, verifier);
        EXPECT_EQ(second.UpdatePrimaryFiles(), PassOutcome::Skipped);
        EXPECT_EQ(window.unusedAnswers(), 0u);
        EXPECT_NE(lastError().find("older than publication 100"), std::string::npos) << lastError();
        EXPECT_EQ(snapshot(), installed);
    }
}

// Two servers signed with one key, each served at the other's URL: the launcher expects the
// chosen server's name, so nothing of the other server reaches its folder.
TEST_F(SignedUpdate, EachServersManifestIsRefusedAtTheOthersURL) {
    // Both servers publish the same file name, so a mix-up would show as wrong content in the
    // right place.
    const std::vector<PublishedFile> harbor{{"world.txt", "harbor " + testkit::patterned(800, 6)}};
    const std::vector<PublishedFile> highland{{"world.txt", "highland " + testkit::patterned(800, 7)}};
    publishServer("Harbor", harbor, 7);
    publishServer("Highland", highland, 8);
    const struct {
        const char* chosen;
        const char* servedFrom;
        const char* signedFor;
    } rows[] = {{"Harbor", "Highland", "Highland"}, {"Highland", "Harbor", "Harbor"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen);
        const fs::path files = program / (std::string(row.chosen) + ".files");
        fs::create_directory(files);
        window.expectBox(lastChanceBox, MessageAnswer::Yes);
        EXPECT_EQ(launcher(verifier).UpdateSecondaryFiles(
                      row.chosen, server.url("/servers/" + std::string(row.servedFrom) + "/")),
                  PassOutcome::Skipped);
        EXPECT_EQ(window.unusedAnswers(), 0u);
        EXPECT_NE(lastError().find("for the site \"" + std::string(row.signedFor) + "\", not \"" +
                                   row.chosen + "\""),
                  std::string::npos)
            << lastError();
        EXPECT_TRUE(fs::is_empty(files));
        // Nothing may be recorded for the chosen server here. The passes at the proper URLs
        // further down start from a clean record and are accepted with 7 and 8.
        EXPECT_EQ(remembered(row.chosen, "MASTER2.DAT"), 0u);
    }
    EXPECT_EQ(server.hits("/servers/Harbor/world.txt.zlib") + server.hits("/servers/Highland/world.txt.zlib"),
              0);

    // Each at its own URL.
    EXPECT_EQ(launcher(verifier).UpdateSecondaryFiles("Harbor", server.url("/servers/Harbor/")),
              PassOutcome::Completed);
    EXPECT_EQ(launcher(verifier).UpdateSecondaryFiles("Highland", server.url("/servers/Highland/")),
              PassOutcome::Completed);
    expectInstalled(harbor, program / "Harbor.files");
    expectInstalled(highland, program / "Highland.files");
}

// Signatures made before they named a site still hold for the primary site's files; a server's
// manifest signed so could be any server's, and is refused until signed again.
TEST_F(SignedUpdate, OlderSignaturesHoldOnlyForThePrimarySite) {
    publishSigned("update", version(2), "MASTER1.DAT", 100, key, std::nullopt);
    EXPECT_EQ(launcher(verifier).UpdatePrimaryFiles(), PassOutcome::Completed);
    expectInstalled(version(2), program.path());

    publishSigned("servers/Harbor", {{"harbor.cfg", "harbor"}}, "MASTER2.DAT", 7, key, std::nullopt);
    fs::create_directory(program / "Harbor.files");
    window.expectBox(lastChanceBox, MessageAnswer::Yes);
    EXPECT_EQ(launcher(verifier).UpdateSecondaryFiles("Harbor", server.url("/servers/Harbor/")),
              PassOutcome::Skipped);
    EXPECT_NE(lastError().find("names no site"), std::string::npos) << lastError();
    EXPECT_TRUE(fs::is_empty(program / "Harbor.files"));
}

// A container whose bytes differ from the signed digest, sizes and zlib stream intact, is a failed
// download: the retry prompts follow and the old file stays whole.
TEST_F(SignedUpdate, AContainerThatDiffersFromItsDigestIsAFailedDownload) {
    publishPrimary();
    // "v3 " is as long as the published "v2 ", which keeps the unpacked size the same.
    const std::vector<PublishedFile> swapped{{"readme.txt", "v3 " + testkit::patterned(900, 3)}};
    {
        // Same sizes, another sound container: only the digest can tell.
        testkit::TempDir other;
        testkit::publish(other.path(), swapped, "MASTER1.DAT");
        const fs::path published = testkit::packedPath(site / "update", "readme.txt");
        const fs::path replacement = testkit::packedPath(other.path(), "readme.txt");
        // Guards the premise of the test: if the packed sizes differed, a size check could refuse
        // the container before its digest mattered.
        ASSERT_EQ(fs::file_size(replacement), fs::file_size(published));
        // Not fs::copy_file: mingw's takes any two files for the same one (no inode) and refuses.
        testkit::writeFile(published, testkit::readFile(replacement));
    }
    // The server keeps sending the same bytes, so the retry fails as well and the fatal box
    // follows. In the primary pass that ends the program.
    window.expectBox(fileDownloadErrorBox, MessageAnswer::Retry);
    window.expectBox(fatalErrorBox, MessageAnswer::Ok);
    EXPECT_THROW(launcher(verifier).UpdatePrimaryFiles(), ProgramEnd);
    EXPECT_EQ(testkit::readFile(program / "readme.txt"), before.at("readme.txt"));
    const auto after = testkit::listFiles(program.path());
    EXPECT_EQ(after.count("readme.txt.zlib"), 0u);
    // Three files were there before, so four are allowed now; a leftover temporary file would make
    // five.
    EXPECT_EQ(after.size(), before.size() + 1) << "only the verified manifest may be added";
}

TEST_F(SignedUpdate, AFlippedContainerByteInTheSecondaryPassReachesLastChance) {
    const std::vector<PublishedFile> serverFiles{{"npc.dat", testkit::patterned(1500, 4)},
                                                 {"world.map", testkit::patterned(2500, 5)}};
    publishServer("Harbor", serverFiles, 5);
    testkit::placeLocal(program / "Harbor.files", "world.map", "old world", {2003, 5, 0, 1, 2, 3, 0, 0});
    // Damages the container after signing. The manifest still verifies, so the failure appears at
    // this one file and not at the start of the pass.
    flipByte(testkit::packedPath(site / "servers" / "Harbor", "world.map"), 1000);
    window.expectBox(fileDownloadErrorBox, MessageAnswer::Retry);
    window.expectBox(fatalErrorBox, MessageAnswer::Ok);
    // Unlike in the primary pass, the fatal box is followed by one more question, and Yes lets the
    // call return without an exception.
    window.expectBox(lastChanceBox, MessageAnswer::Yes);
    launcher(verifier).UpdateSecondaryFiles("Harbor", server.url("/servers/Harbor/"));
    EXPECT_EQ(window.unusedAnswers(), 0u);
    EXPECT_EQ(testkit::readFile(program / "Harbor.files" / "world.map"), "old world");
    // npc.dat was not there before, so its presence shows that the sound file was installed
    // despite the failure of the other. The exact set also rules out a leftover container or
    // temporary file.
    EXPECT_EQ(testkit::listFiles(program / "Harbor.files"),
              (std::set<std::string>{"npc.dat", "world.map"}));
}

} // namespace
} // namespace patchmere
