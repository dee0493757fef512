// The launcher's update of itself against a channel on a loopback server. The running launcher is
// a file in a temporary program folder with a program's headers; LauncherSwitchTest runs real ones.
#include "testkit/UpdateSite.h"

#include "signing/SequenceFile.h"
#include "signing/SignatureDocument.h"
#include "signing/SiteName.h"
#include "support/ExecutableSwitch.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "testkit/TestPrograms.h"
#include "update/LauncherUpdate.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::readFile;
using testkit::writeFile;

// Whichever of the two platforms this build is not, so the tests run unchanged on both.
const LauncherPlatform otherPlatform =
    thisPlatform() == LauncherPlatform::Windows ? LauncherPlatform::Linux : LauncherPlatform::Windows;

// The version is written into the contents, so programs of different versions differ in their
// bytes and a comparison tells which one stands in a file.
std::string program(const std::string& version, testkit::ProgramKind kind = testkit::nativeProgramKind()) {
    return testkit::programBytes(kind, "launcher " + version + "\n" + testkit::patterned(60000, 7));
}

// Public: the tables of faults below reach the fixture from lambdas.
class LauncherUpdateTest : public testing::Test {
public:
    // Mode 0755: everything for the owner, reading and executing for the group and for others. The
    // switch test expects the new launcher to end up with exactly these.
    static constexpr fs::perms executable = fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec;

    // Puts the old launcher in place before each test. The mode is set explicitly, so it does not
    // depend on the umask of whoever runs the tests.
    LauncherUpdateTest() {
        writeFile(running, oldProgram);
        fs::permissions(running, executable);
    }

    // Offers program as version on the channel of platform `on` (this launcher's unless told).
    LauncherDescription offer(const std::string& version, const std::string& bytes,
                              LauncherPlatform on = thisPlatform()) {
        return testkit::publishLauncherChannel(updateFolder, bytes, version, on);
    }
    // Hashes the description as it stands on disk, so it has to follow offer(). Offering again
    // afterwards replaces the text the signature was made for.
    void sign(const SecretKey& signer, std::uint64_t sequence) {
        const fs::path description = updateFolder / launcherDescriptionName(thisPlatform());
        SignatureDocument document;
        document.fileName = launcherDescriptionName(thisPlatform());
        document.site = std::string(primarySite);
        document.sequence = sequence;
        document.fileDigest = sha256File(description);
        // The suffix is appended to a temporary copy of the path, giving for example
        // launcher-linux.txt.sig, and description keeps its value.
        writeFile(fs::path(description) += ".sig", signDocument(document, signer));
    }

    // Built anew on each call, so a test can fill sharedFolders in its body. The running version
    // is fixed at 1.06, the one the offered versions are measured against.
    LauncherIdentity identity() {
        return {running, *LauncherVersion::parse("1.06"), thisPlatform(), sharedFolders};
    }
    // Takes the verifier as it is at the time of the call, so a keyed test has to set it first.
    LauncherUpdate launcherUpdate() {
        return LauncherUpdate(window, transfer, site.host(), verifier, identity());
    }
    // Only the path part of the URL, the form in which the server logs requests and takes faults.
    std::string url(const std::string& name) const { return "/update/" + name; }
    std::string descriptionPath() const { return url(launcherDescriptionName(thisPlatform())); }
    std::string containerPath() const { return url(launcherContainerName(thisPlatform())); }

    // Nothing of the update is left in the program folder: only the running launcher, unchanged.
    void expectUntouched() {
        // The listing would reveal a staged, retired or temporary file, and the contents are
        // compared separately because a replaced launcher has the same name.
        EXPECT_EQ(testkit::listFiles(folder.path()), std::set<std::string>{running.filename().string()});
        EXPECT_EQ(readFile(running), oldProgram);
    }

    testkit::TempDir folder;
    // A folder apart from the program's, so the sequence file kept here never shows up in
    // expectUntouched().
    testkit::TempDir settings;
    testkit::UpdateSite site;
    // Initialized from site, so it must stay declared after it. In the same way running depends on
    // folder.
    const fs::path updateFolder = site.server().root() / "update";
    const fs::path running =
        folder / (thisPlatform() == LauncherPlatform::Windows ? "patchmere.exe" : "patchmere");
    const std::string oldProgram = program("1.06");
    const std::string newProgram = program("1.10");
    testkit::ScriptedWindow window;
    HttpTransfer transfer{5};
    std::shared_ptr<SignatureVerifier> verifier; ///< null: a launcher built without a key
    std::vector<fs::path> sharedFolders;
};

TEST_F(LauncherUpdateTest, ANewerLauncherIsStagedBesideTheRunningOneAndSwitchedInAtTheEnd) {
    offer("1.10", newProgram);
    LauncherUpdate update = launcherUpdate();

    ASSERT_TRUE(update.stage());
    EXPECT_EQ(update.staged()->text(), "1.10");
    // The whole log in order: the description decides whether the container is requested, and
    // neither is fetched twice.
    EXPECT_EQ(site.server().requests(), (std::vector<std::string>{descriptionPath(), containerPath()}));
    EXPECT_EQ(readFile(running), oldProgram) << "the running launcher stays until the end of the run";
    EXPECT_EQ(readFile(stagedExecutablePath(running)), newProgram);
    EXPECT_EQ(window.statuses(), (std::vector<std::string>{"Downloading launcher 1.10 . . .",
                                                           "Launcher 1.10 starts next time"}));
    EXPECT_TRUE(window.boxes().empty());

    ASSERT_TRUE(update.switchIn());
    EXPECT_EQ(readFile(running), newProgram);
    EXPECT_FALSE(fs::exists(stagedExecutablePath(running)));
    // Windows cannot overwrite a program that is running, so there the old file is renamed aside
    // and still exists after the switch. Elsewhere the new file takes the name directly.
    if (thisPlatform() == LauncherPlatform::Windows) {
        EXPECT_EQ(readFile(retiredExecutablePath(running)), oldProgram);
    } else {
        EXPECT_FALSE(fs::exists(retiredExecutablePath(running)));
        EXPECT_EQ(fs::status(running).permissions(), executable)
            << "as executable as the launcher it replaced";
    }

    // Stands for the next start. On Windows it removes the retired copy, elsewhere there is
    // nothing to remove, and both end with the launcher alone.
    removeLauncherLeftovers(identity());
    EXPECT_EQ(testkit::listFiles(folder.path()), std::set<std::string>{running.filename().string()});
}

TEST_F(LauncherUpdateTest, NoChannelCostsOneRequestAndNothingElse) {
    LauncherUpdate update = launcherUpdate();
    EXPECT_FALSE(update.stage());
    // With nothing staged switchIn() returns false, so a caller may call it whatever stage()
    // returned.
    EXPECT_FALSE(update.switchIn());
    EXPECT_EQ(site.server().requests(), std::vector<std::string>{descriptionPath()});
    // No status and no box: a host without a launcher channel is not something the user is told
    // about.
    EXPECT_TRUE(window.calls().empty());
    expectUntouched();
}

TEST_F(LauncherUpdateTest, AnOlderOrEqualVersionOrAnotherPlatformsLauncherIsIgnored) {
    struct Case {
        const char* name;
        const char* version;
        LauncherPlatform describes;
    };
    const Case cases[] = {{"older", "1.05", thisPlatform()},
                          {"the same", "1.06", thisPlatform()},
                          {"the same, written otherwise", "1.6.0", thisPlatform()},
                          {"newer, for the other platform", "9.99", otherPlatform}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Clears the previous row's publication, so a leftover description cannot answer for this
        // one.
        fs::remove_all(updateFolder);
        offer(test.version, newProgram, test.describes);
        if (test.describes != thisPlatform())
            // Served where this platform's description belongs, so only its content says otherwise.
            fs::rename(updateFolder / launcherDescriptionName(test.describes),
                       updateFolder / launcherDescriptionName(thisPlatform()));
        // The server's log grows over the whole loop, so each row counts the difference. One
        // request means the description alone was enough to decline.
        const int before = static_cast<int>(site.server().requests().size());
        LauncherUpdate update = launcherUpdate();
        EXPECT_FALSE(update.stage());
        EXPECT_FALSE(update.switchIn());
        EXPECT_EQ(static_cast<int>(site.server().requests().size()) - before, 1) << "only the description";
        expectUntouched();
    }
}

TEST_F(LauncherUpdateTest, AContainerThatIsNotWhatItsDescriptionSaysIsRefusedAndLeavesNothing) {
    struct Case {
        const char* name;
        std::function<void(LauncherUpdateTest&)> spoil;
    };
    // Publishes a genuine launcher, changes fields of its description and writes that back. The
    // text still parses and the container is intact, so the row fails only on the mismatch between
    // them.
    const auto editDescription = [](LauncherUpdateTest& test,
                                    const std::function<void(LauncherDescription&)>& edit) {
        LauncherDescription description = test.offer("1.10", test.newProgram);
        edit(description);
        writeFile(test.updateFolder / launcherDescriptionName(thisPlatform()),
                  launcherDescriptionText(description));
    };
    const Case cases[] = {
        {"a byte changed in the stream",
         [](LauncherUpdateTest& test) {
             test.offer("1.10", test.newProgram);
             const fs::path container = test.updateFolder / launcherContainerName(thisPlatform());
             std::string bytes = readFile(container);
             // Flips a single bit in the middle. The length stays as described, so a check of the
             // size alone would not notice.
             bytes[bytes.size() / 2] ^= 0x10;
             writeFile(container, bytes);
         }},
        {"the container cut short",
         [](LauncherUpdateTest& test) {
             test.offer("1.10", test.newProgram);
             // The file on disk stays whole and the fault acts while it is served, so the
             // description is right and the transfer is what goes wrong.
             test.site.server().setFault(test.containerPath(), LoopbackServer::Fault::CutMidBody);
         }},
        {"the container one byte longer",
         [](LauncherUpdateTest& test) {
             test.offer("1.10", test.newProgram);
             test.site.server().setFault(test.containerPath(), LoopbackServer::Fault::OneByteLong);
         }},
        {"the container missing",
         [](LauncherUpdateTest& test) {
             test.offer("1.10", test.newProgram);
             fs::remove(test.updateFolder / launcherContainerName(thisPlatform()));
         }},
        {"another SHA-256 described",
         [&](LauncherUpdateTest& test) {
             // Size and container still match, which leaves the digest as the only thing that
             // disagrees.
             editDescription(test, [](auto& d) { d.sha256[0] ^= 1; });
         }},
        {"another size described",
         [&](LauncherUpdateTest& test) {
             // The container now unpacks to one byte more than its description states.
             editDescription(test, [](auto& d) { d.size -= 1; });
         }},
        {"another container size described",
         [&](LauncherUpdateTest& test) {
             editDescription(test, [](auto& d) { d.packedSize += 1; });
         }},
        {"a program for the other system",
         [](LauncherUpdateTest& test) {
             // The description is made from these very bytes, so size and digest agree. Only a
             // look at the program's headers can refuse it.
             test.offer("1.10", program("1.10", testkit::foreignProgramKind()));
         }},
        {"no program at all",
         [](LauncherUpdateTest& test) {
             // Also published with a matching description, but a script has no program headers at
             // all.
             test.offer("1.10", "#!/bin/sh\necho surprise\n");
         }},
        {"a description that does not parse",
         [](LauncherUpdateTest& test) {
             test.offer("1.10", test.newProgram);
             writeFile(test.updateFolder / launcherDescriptionName(thisPlatform()), "version 1.10\n");
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(updateFolder);
        // A fault stays on its path until it is replaced. Without this reset the rows after a
        // faulty transfer would fail for that old reason and prove nothing.
        site.server().setFault(containerPath(), LoopbackServer::Fault::None);
        test.spoil(*this);
        LauncherUpdate update = launcherUpdate();
        EXPECT_FALSE(update.stage());
        EXPECT_FALSE(update.switchIn());
        EXPECT_TRUE(window.boxes().empty());
        expectUntouched();
    }
}

TEST_F(LauncherUpdateTest, AKeyedLauncherTakesOnlyALauncherItsKeySignedAndNeverAnOlderPublication) {
    const SecretKey key = generateSecretKey();
    // The updates made below share this verifier and its sequence file, so a number accepted by
    // one is known to the next.
    verifier = std::make_shared<SignatureVerifier>(key.publicKey(),
                                                   std::make_shared<SequenceFile>(settings / "numbers"));
    offer("1.10", newProgram);

    EXPECT_FALSE(launcherUpdate().stage()) << "unsigned";
    // The signature is checked before the container is requested, so a refusal costs no large
    // download.
    EXPECT_EQ(site.server().hits(containerPath()), 0) << "nothing unsigned is downloaded";
    expectUntouched();

    // The sequence number is the one accepted further down, so the key is all that is wrong here.
    sign(generateSecretKey(), 200);
    EXPECT_FALSE(launcherUpdate().stage()) << "signed by another key";
    expectUntouched();

    sign(key, 200);
    // Offered after signing, so the signature still names the digest of the description for 1.10.
    offer("1.11", newProgram);
    EXPECT_FALSE(launcherUpdate().stage()) << "the description changed after it was signed";
    expectUntouched();

    offer("1.10", newProgram);
    // Accepted with 200, although that number was already seen in the refused attempts above. A
    // refused signature must not use up its number.
    sign(key, 200);
    LauncherUpdate update = launcherUpdate();
    ASSERT_TRUE(update.stage());
    EXPECT_EQ(readFile(stagedExecutablePath(running)), newProgram);
    // Removed by hand because this update is never switched in, and the staged file would fail the
    // expectUntouched() below.
    fs::remove(stagedExecutablePath(running));

    offer("1.12", program("1.12"));
    // Version 1.12 is newer and the key is right, but 150 is below the accepted 200. This keeps an
    // old signed publication from being served again.
    sign(key, 150);
    EXPECT_FALSE(launcherUpdate().stage()) << "a publication older than one already accepted";
    expectUntouched();
}

TEST_F(LauncherUpdateTest, ALauncherSharedByEveryUserNeverAsksNorWrites) {
    offer("1.10", newProgram);
    // Planted so that the clean-up has something it could delete. It must still be there at the
    // end.
    writeFile(retiredExecutablePath(running), "an old copy");
    // The entry is the parent of the program folder, so a launcher counts as shared when it lies
    // anywhere below a listed folder, not just directly in it.
    sharedFolders = {folder.path().parent_path(), "/nowhere"};
    removeLauncherLeftovers(identity());
    LauncherUpdate update = launcherUpdate();
    EXPECT_FALSE(update.stage());
    // The shared location is recognised before the network is used, so not even the description is
    // requested.
    EXPECT_TRUE(site.server().requests().empty());
    EXPECT_EQ(readFile(retiredExecutablePath(running)), "an old copy");
    EXPECT_EQ(readFile(running), oldProgram);
}

TEST_F(LauncherUpdateTest, ASwitchThatFailsLeavesTheRunningLauncherInPlace) {
    offer("1.10", newProgram);
    LauncherUpdate update = launcherUpdate();
    ASSERT_TRUE(update.stage());
    // Another start of the launcher cleared what it took for a left-over.
    removeLauncherLeftovers(identity());
    // The staged file vanished between stage() and switchIn(). The switch has to report false and
    // must not have moved the running launcher aside on the way.
    EXPECT_FALSE(update.switchIn());
    expectUntouched();
}

} // namespace
} // namespace patchmere
