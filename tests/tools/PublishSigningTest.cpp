/*
 * Runs the publishing commands keygen, build, sign, verify and sync on temporary folders and
 * checks exit codes, messages and the files they leave. The fixture makes a fresh key pair and a
 * small source tree for each test; build then writes containers, a manifest and its signature into
 * a folder under site, which verify reads from disk and sync fetches through a SiteServer.
 * Signatures are also opened directly with the fixture's public key, to compare their site, number
 * and digests with the files. Tests often build more than once into the same folders, so the order
 * of steps within a test matters.
 */
#include "PublishTestSupport.h"

#include "signing/SignatureDocument.h"
#include "signing/SigningKeys.h"
#include "testkit/TempDir.h"
#include "tools/publish/SiteServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace patchmere {
namespace {

namespace fs = std::filesystem;

// Converting to an unsigned byte keeps values above 127 intact: a char of -1 becomes 255.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// The public key that keygen printed on its "Public key: " line.
std::string printedKey(const std::string& out) {
    const auto at = out.find("Public key: ");
    // The label is 12 characters long and the key text 64. Without the label the result is empty,
    // and cut-off output gives a shorter string; SetUp's size check catches both.
    return at == std::string::npos ? std::string() : out.substr(at + 12, 64);
}

// A published update folder signed with a fresh key pair made by keygen.
class PublishSigning : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests can rely on keyFile existing
    // and publicKey having 64 characters.
    void SetUp() override {
        testkit::writeTree(dir / "src", {{"client.exe", testkit::prose(5000, 1)},
                                         {"data/items.dat", testkit::noise(3000, 2)},
                                         {"readme.txt", testkit::prose(700, 3)}});
        const testkit::CliRun keygen = testkit::runCli({"keygen", keyFile.string()});
        ASSERT_EQ(keygen.code, 0) << keygen.err;
        publicKey = printedKey(keygen.out);
        ASSERT_EQ(publicKey.size(), 64u) << keygen.out;
    }

    // Each call signs again over the earlier output in out, so a signature needed for comparison
    // must be read before the next call.
    testkit::CliRun build() {
        return testkit::runCli({"build", (dir / "src").string(), out.string(), "--manifest", "MASTER1.DAT",
                                "--sign", keyFile.string()});
    }
    // Publishes files as the server site dir/site/servers/<folder>/, signed; extra options after.
    testkit::CliRun buildServer(const std::string& folder, const std::vector<testkit::TreeFile>& files,
                                const std::vector<std::string>& extra = {}) {
        // Files are added to what the source folder already holds. A later call with an empty list
        // therefore publishes the earlier files again, and a file that should not stay has to be
        // removed by the test.
        testkit::writeTree(dir / ("src-" + folder), files);
        std::vector<std::string> args{"build",
                                      (dir / ("src-" + folder)).string(),
                                      (dir / "site" / "servers" / folder).string(),
                                      "--manifest",
                                      "MASTER2.DAT",
                                      "--sign",
                                      keyFile.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return testkit::runCli(args);
    }
    // One signed pass with sync into program, the numbers kept in dir/state.
    testkit::CliRun syncSigned(const std::string& url, const fs::path& program, const std::string& manifest,
                               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{
            "sync",         url,       program.string(), "--manifest",    manifest, "--no",
            "--public-key", publicKey, "--numbers",      numbers.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return testkit::runCli(args);
    }
    // The key is a parameter so that tests can also pass another pair's key or text that is no key
    // at all.
    testkit::CliRun verify(const std::string& key) {
        return testkit::runCli({"verify", out.string(), "--manifest", "MASTER1.DAT", "--public-key", key});
    }
    // Callers pass the signed file itself; ".sig" is added here. The document is opened with the
    // fixture's key, so this suits only signatures made with keyFile.
    SignatureDocument signature(const fs::path& file) const {
        return openSignedDocument(bytesOf(testkit::readFile(file.string() + ".sig")),
                                  *parsePublicKey(publicKey));
    }

    // Must stay the first member: the paths below are initialised from it in order of declaration.
    testkit::TempDir dir;
    fs::path keyFile = dir / "site.key";
    fs::path out = dir / "site" / "update";
    // Lies outside both the served site folder and the folders that sync installs into.
    fs::path numbers = dir / "state" / "publication-numbers";
    std::string publicKey;
};

TEST_F(PublishSigning, KeygenWritesAnOwnerOnlyKeyAndNeverReplacesOne) {
#ifndef _WIN32 // Windows has no permission bits; the key takes its folder's access rules there.
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    // Ties the two halves together: the key derived from the file must be the one keygen printed.
    EXPECT_EQ(publicKeyText(readSecretKeyFile(keyFile).publicKey()), publicKey);

    // The bytes are compared as well as the exit code, since a command could report the refusal
    // after it had already overwritten the key.
    const std::string before = testkit::readFile(keyFile);
    const testkit::CliRun again = testkit::runCli({"keygen", keyFile.string()});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(testkit::readFile(keyFile), before);
}

TEST_F(PublishSigning, BuildSignsTheManifestAndEveryContainerWithAGrowingNumber) {
    const testkit::CliRun first = build();
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.out.find("Signed "), std::string::npos) << first.out;
    const SignatureDocument document = signature(out / "MASTER1.DAT");
    EXPECT_EQ(document.fileName, "MASTER1.DAT");
    EXPECT_EQ(document.site, "primary");
    EXPECT_NE(first.out.find("site \"primary\""), std::string::npos) << first.out;
    // One digest for each of the three source files, in the manifest's order, which puts
    // client.exe first.
    EXPECT_EQ(document.containers.size(), 3u);
    EXPECT_EQ(document.containers[0], sha256File(out / "client.exe.zlib"));

    const testkit::CliRun verified = verify(publicKey);
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("signed by that key"), std::string::npos) << verified.out;

    // Signing again within the same second still gives a larger number.
    ASSERT_EQ(build().code, 0);
    // The document was read before the second build replaced the file, so this compares the old
    // number with the new one.
    EXPECT_GT(signature(out / "MASTER1.DAT").sequence, document.sequence);
}

TEST_F(PublishSigning, VerifyNamesWhatDoesNotHold) {
    ASSERT_EQ(build().code, 0);
    // A well-formed key from another pair gives exit code 1, a failed check. Text that is no key
    // gives 2 at the end of this test.
    const testkit::CliRun otherKey = verify(publicKeyText(generateSecretKey().publicKey()));
    EXPECT_EQ(otherKey.code, 1);
    EXPECT_NE(otherKey.out.find("MASTER1.DAT.sig: "), std::string::npos) << otherKey.out;
    EXPECT_NE(otherKey.out.find("not made with this launcher's key"), std::string::npos) << otherKey.out;

    // One flipped byte in a container is named by its digest as well as by the zlib check.
    std::string container = testkit::readFile(out / "readme.txt.zlib");
    // XOR with a nonzero value is sure to change the byte, and the length stays the same, so only
    // a check of the content can notice.
    container[container.size() / 2] ^= 0x10;
    testkit::writeFile(out / "readme.txt.zlib", container);
    const testkit::CliRun flipped = verify(publicKey);
    EXPECT_EQ(flipped.code, 1);
    EXPECT_NE(flipped.out.find("readme.txt: the container does not match its signed digest"),
              std::string::npos)
        << flipped.out;

    fs::remove(out / "MASTER1.DAT.sig");
    const testkit::CliRun unsigned_ = verify(publicKey);
    // The container is still damaged at this point and would give code 1 by itself; the message is
    // what shows that the missing signature was noticed.
    EXPECT_EQ(unsigned_.code, 1);
    EXPECT_NE(unsigned_.out.find("not signed"), std::string::npos) << unsigned_.out;
    EXPECT_EQ(verify("not a key").code, 2);
}

// A big file's index is signed by the digest of its top, which holds every group's records hash and
// the file's hash: the header and the group table.
TEST_F(PublishSigning, ASignedSiteVouchesForEachIndexTop) {
    // Joins the three files from SetUp. Of the four, only this one is large enough to get an
    // index.
    testkit::writeTree(dir / "src", {{"maps/world.dat", testkit::noise(300000, 4)}});
    const testkit::CliRun built = build();
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_NE(built.out.find("4 containers, 1 index tops"), std::string::npos) << built.out;
    const fs::path index = out / "maps" / "world.dat.zlib.idx";
    const std::string indexBytes = testkit::readFile(index);
    // Reads the group count from two bytes, low byte first: 5 and 1 give 5 + 256 = 261. The casts
    // to an unsigned byte come first because a negative char would otherwise widen with its high
    // bits set and spoil the sum.
    const std::uint32_t groups = static_cast<std::uint8_t>(indexBytes[76]) |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(indexBytes[77])) << 8;
    // The top is an 80-byte header and 64 bytes for each group, so 5 groups would make it 400
    // bytes long. What follows it in the index is left out of the digest.
    const std::string top = indexBytes.substr(0, 80 + 64 * std::size_t{groups});

    const SignatureDocument document = signature(out / "MASTER1.DAT");
    ASSERT_EQ(document.indexTops.size(), 4u);
    // There is one place for each manifest entry, empty where the file has no index, so that
    // positions match those of the containers.
    const std::vector<std::optional<Digest>> expected{std::nullopt, std::nullopt, sha256(bytesOf(top)),
                                                      std::nullopt};
    EXPECT_EQ(document.indexTops, expected)
        << "entries: client.exe, data\\items.dat, maps\\world.dat, readme.txt";
    // The text form counts entries from 1, so the third entry, at position 2 in indexTops, is
    // written as 3.
    EXPECT_NE(testkit::readFile(out / "MASTER1.DAT.sig").find("\nindex 3 "), std::string::npos);
    const testkit::CliRun verified = verify(publicKey);
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;

    // Another key's signature, or an index the signature does not cover, or none where it vouches
    // for one, is named.
    const struct {
        const char* name;
        // Called only after the row's own build, so each change is made to a freshly signed site.
        std::function<void()> damage;
        const char* problem;
    } rows[] = {
        {"index gone", [&] { fs::remove(index); },
         "maps\\world.dat: the signature vouches for an index, and there is none"},
        {"index signed by no one",
         [&] {
             // Signing while the index is away gives a signature that does not mention it; the
             // same index is then put back. The bytes are good, and only the cover is absent.
             fs::remove(index);
             ASSERT_EQ(testkit::runCli({"sign", keyFile.string(), (out / "MASTER1.DAT").string()}).code, 0);
             testkit::writeFile(index, indexBytes);
         },
         "maps\\world.dat: the index is not covered by the signature"},
        {"another index with the same sizes",
         [&] {
             // Byte 40 lies in the header and so within the signed top. No length or count
             // changes, which leaves the digest to tell the two apart.
             std::string other = indexBytes;
             other[40] = static_cast<char>(other[40] ^ 0x01); // the file hash
             testkit::writeFile(index, other);
         },
         "maps\\world.dat: the index's top does not match its signed digest"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Signs anew for each row, because the second row leaves a signature without a digest for
        // the index.
        ASSERT_EQ(build().code, 0);
        row.damage();
        const testkit::CliRun run = verify(publicKey);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.out.find(row.problem), std::string::npos) << run.out;
        // The first row removes the index and the third alters it; the original bytes go back
        // before the next build.
        testkit::writeFile(index, indexBytes);
    }
}

TEST_F(PublishSigning, SignCoversConnectIniByItsDigest) {
    // Nothing has been built here, so the folder holds no manifest: sign works on connect.ini
    // alone.
    testkit::writeTree(out, {{"connect.ini", "[Servers]\n"}});
    const testkit::CliRun run = testkit::runCli({"sign", keyFile.string(), (out / "connect.ini").string()});
    ASSERT_EQ(run.code, 0) << run.err;
    const SignatureDocument document = signature(out / "connect.ini");
    EXPECT_EQ(document.fileName, "connect.ini");
    EXPECT_EQ(document.site, "primary");
    // There are no containers to list, so the signature carries the digest of the file itself.
    EXPECT_TRUE(document.containers.empty());
    EXPECT_EQ(document.fileDigest, sha256File(out / "connect.ini"));
    EXPECT_TRUE(run.err.empty()) << run.err;

    // Another site is signed when asked for, with a warning: no launcher accepts it there.
    const testkit::CliRun elsewhere =
        testkit::runCli({"sign", keyFile.string(), (out / "connect.ini").string(), "--site", "Harbor"});
    // The unusual site is only a warning: the command succeeds and replaces the earlier signature,
    // which the next check reads.
    ASSERT_EQ(elsewhere.code, 0) << elsewhere.err;
    EXPECT_EQ(signature(out / "connect.ini").site, "Harbor");
    EXPECT_NE(elsewhere.err.find("only when signed for the site \"primary\""), std::string::npos)
        << elsewhere.err;
}

// A server's manifest is signed for the server named by its folder, as connect.ini names it, or
// for the site --site names; verify expects the same unless told.
TEST_F(PublishSigning, AServersManifestIsSignedForItsServer) {
    const fs::path harbor = dir / "site" / "servers" / "Harbor";
    const testkit::CliRun built = buildServer("Harbor", {{"world.txt", testkit::prose(900, 5)}});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(signature(harbor / "MASTER2.DAT").site, "Harbor");
    EXPECT_NE(built.out.find("site \"Harbor\""), std::string::npos) << built.out;
    // Without extra options the expected site comes from the folder's name, here "Harbor".
    auto verifyServer = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"verify",      harbor.string(), "--manifest",
                                      "MASTER2.DAT", "--public-key",  publicKey};
        args.insert(args.end(), extra.begin(), extra.end());
        return testkit::runCli(args);
    };
    const testkit::CliRun verified = verifyServer({});
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("signed by that key for the site \"Harbor\""), std::string::npos)
        << verified.out;

    // The empty list adds nothing; world.txt from the first build is still in the source folder
    // and is published again, this time for another site.
    ASSERT_EQ(buildServer("Harbor", {}, {"--site", "Harbor Town"}).code, 0);
    EXPECT_EQ(signature(harbor / "MASTER2.DAT").site, "Harbor Town");
    EXPECT_EQ(verifyServer({"--site", "Harbor Town"}).code, 0);
    // The folder still says "Harbor" while the signature now says "Harbor Town", so the default no
    // longer fits.
    const testkit::CliRun otherSite = verifyServer({});
    EXPECT_EQ(otherSite.code, 1);
    EXPECT_NE(otherSite.out.find("MASTER2.DAT.sig: is for the site \"Harbor Town\", not \"Harbor\""),
              std::string::npos)
        << otherSite.out;

    // Sites that cannot be a server's are refused before anything is built or signed.
    const std::string before = testkit::readFile(harbor / "MASTER2.DAT.sig");
    // The cases are an empty name, a leading space, a line break, a colon and a name that Windows
    // reserves for a device. Only the first spells out its type; the other braces take theirs from
    // it.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--site", ""},
                                                {"--site", " Harbor"},
                                                {"--site", "Har\nbor"},
                                                {"--site", "Harbor:2"},
                                                {"--site", "CON"}}) {
        SCOPED_TRACE(bad[1]);
        // Gives the build something new to publish. Without it, a missing new.txt.zlib below would
        // not show that the refusal came before any writing.
        testkit::writeTree(dir / "src-Harbor", {{"new.txt", "new"}});
        const testkit::CliRun refused = buildServer("Harbor", {}, bad);
        EXPECT_EQ(refused.code, 2) << refused.err;
        EXPECT_NE(refused.err.find("cannot be the site of MASTER2.DAT"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(harbor / "new.txt.zlib"));
        EXPECT_EQ(testkit::readFile(harbor / "MASTER2.DAT.sig"), before);
        // Takes the file out again so that the next round starts from the same source.
        fs::remove(dir / "src-Harbor" / "new.txt");
    }
    // The site would be valid for this folder, so the missing --sign is the only reason left for
    // the refusal. It gives code 2, as the unsuitable sites do.
    const testkit::CliRun unsignedSite =
        testkit::runCli({"build", (dir / "src-Harbor").string(), harbor.string(), "--manifest", "MASTER2.DAT",
                         "--site", "Harbor"});
    EXPECT_EQ(unsignedSite.code, 2);
    EXPECT_NE(unsignedSite.err.find("--site goes with --sign"), std::string::npos) << unsignedSite.err;
}

TEST_F(PublishSigning, AnUnusableKeyFileStopsTheBuildBeforeAnythingIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits: Windows has none, a key file takes its folder's access rules";
#else
    ::chmod(keyFile.c_str(), 0644);
    // Mode 0644 lets the group and others read the key, unlike the 0600 that keygen set. The key
    // itself is unchanged, so the mode alone must stop the build.
    const testkit::CliRun run = build();
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("read by others"), std::string::npos) << run.err;
    // No earlier build ran in this test, so a manifest here could only come from the refused one.
    EXPECT_FALSE(fs::exists(out / "MASTER1.DAT"));
#endif
}

// sync with --public-key runs the launcher's own checks against a served site.
TEST_F(PublishSigning, SyncWithTheKeyInstallsOnlyASignedSite) {
    // A big file too: its index gives the signature an index line.
    testkit::writeTree(dir / "src", {{"maps/world.dat", testkit::noise(300000, 4)}});
    ASSERT_EQ(build().code, 0);
    // The server's root is the parent of out, which is why the site appears under /update/.
    SiteServer server(dir / "site");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.start("127.0.0.1", 0)) + "/update/";
    // An empty key list stands for a launcher without a key: it passes neither --public-key nor
    // --numbers. With a key, the numbers file is added to the options.
    auto sync = [&](const fs::path& program, std::vector<std::string> key) {
        std::vector<std::string> args{"sync", url, program.string(), "--manifest", "MASTER1.DAT", "--no"};
        if (!key.empty())
            key.insert(key.end(), {"--numbers", numbers.string()});
        args.insert(args.end(), key.begin(), key.end());
        return testkit::runCli(args);
    };

    const testkit::CliRun signedRun = sync(dir / "signed", {"--public-key", publicKey});
    EXPECT_EQ(signedRun.code, 0) << signedRun.out << signedRun.err;
    EXPECT_EQ(testkit::readFile(dir / "signed" / "readme.txt"),
              testkit::readFile(dir / "src" / "readme.txt"));
    // Compared with == inside EXPECT_TRUE so that a failure does not print 300000 bytes of binary
    // data.
    EXPECT_TRUE(testkit::readFile(dir / "signed" / "maps" / "world.dat") ==
                testkit::readFile(dir / "src" / "maps" / "world.dat"))
        << "a signature with an index line";
    // Kept where nothing the site serves can reach them.
    EXPECT_TRUE(fs::exists(numbers));
    // Looks through the program folder for a number file that was put there in spite of --numbers.
    for (const auto& name : testkit::listFiles(dir / "signed"))
        EXPECT_EQ(name.find("sequence"), std::string::npos) << name;
    // The site and key are the ones just accepted; only the place of the numbers file differs.
    // Inside the program folder a published file could take its path, so sync must refuse it.
    const testkit::CliRun inside = testkit::runCli({"sync", url, (dir / "signed").string(), "--manifest",
                                                    "MASTER1.DAT", "--no", "--public-key", publicKey, "--numbers",
                                                    (dir / "signed" / "maps" / "numbers").string()});
    EXPECT_EQ(inside.code, 1);
    EXPECT_NE(inside.err.find("which the pass updates"), std::string::npos) << inside.err;

    // An unsigned launcher ignores the signature; another key's launcher refuses at the manifest.
    EXPECT_EQ(sync(dir / "plain", {}).code, 0);
    const testkit::CliRun otherKey =
        sync(dir / "other", {"--public-key", publicKeyText(generateSecretKey().publicKey())});
    EXPECT_EQ(otherKey.code, 1);
    EXPECT_NE(otherKey.out.find("== Last Chance... =="), std::string::npos) << otherKey.out;
    // The refusal has to come before the first file is written, so the folder must list nothing.
    EXPECT_EQ(testkit::listFiles(dir / "other"), std::vector<std::string>{});
}

// Two servers signed with one key, each from its own folder: sync expects the --server it is told,
// so each one's MASTER2.DAT is refused at the other's URL and installs nothing there.
TEST_F(PublishSigning, EachServersManifestIsRefusedAtTheOthersURL) {
    const std::string harborWorld = testkit::prose(1200, 6);
    const std::string highlandWorld = testkit::prose(1300, 7);
    ASSERT_EQ(buildServer("Harbor", {{"world.txt", harborWorld}}).code, 0);
    ASSERT_EQ(buildServer("Highland", {{"world.txt", highlandWorld}}).code, 0);
    // One server offers both folders, so the two URLs differ only in their last part.
    SiteServer server(dir / "site");
    const std::string root = "http://127.0.0.1:" + std::to_string(server.start("127.0.0.1", 0)) + "/servers/";
    const fs::path program = dir / "program";

    // Each round asks for one server but uses the other's URL. With "Harbor" chosen, sync reads
    // /servers/Highland/ and must report a signature for "Highland", not "Harbor".
    for (const auto& [chosen, other] : {std::pair{"Harbor", "Highland"}, std::pair{"Highland", "Harbor"}}) {
        SCOPED_TRACE(chosen);
        const testkit::CliRun refused =
            syncSigned(root + other + "/", program, "MASTER2.DAT", {"--server", chosen});
        EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
        EXPECT_NE(refused.err.find("for the site \"" + std::string(other) + "\", not \"" + chosen + "\""),
                  std::string::npos)
            << refused.err;
        // Files for a server go into a folder named after the chosen one, such as Harbor.files, so
        // that is where a wrong install would show.
        EXPECT_EQ(testkit::listFiles(program / (std::string(chosen) + ".files")), std::vector<std::string>{});
    }
    // Both passes share one program folder and one numbers file with the refused ones. They must
    // succeed, so a refusal may not leave a number that blocks the right site, and one server's
    // number may not block the other.
    ASSERT_EQ(syncSigned(root + "Harbor/", program, "MASTER2.DAT", {"--server", "Harbor"}).code, 0);
    ASSERT_EQ(syncSigned(root + "Highland/", program, "MASTER2.DAT", {"--server", "Highland"}).code, 0);
    EXPECT_EQ(testkit::readFile(program / "Harbor.files" / "world.txt"), harborWorld);
    EXPECT_EQ(testkit::readFile(program / "Highland.files" / "world.txt"), highlandWorld);
}

// Publication numbers are kept per site and manifest: v2 synced through 127.0.0.1, then v1 served
// again at the same place and synced through localhost, is refused. An unsigned pass from a hostile
// site into the same folder in between changes nothing of that.
TEST_F(PublishSigning, AnOlderPublicationIsRefusedThroughAnotherSpellingOfTheHost) {
    const std::string v1 = testkit::prose(700, 3);
    const std::string v2 = "v2 " + testkit::prose(800, 8);
    ASSERT_EQ(build().code, 0);
    fs::copy(out, dir / "v1", fs::copy_options::recursive);
    testkit::writeTree(dir / "src", {{"readme.txt", v2}});
    ASSERT_EQ(build().code, 0);
    // Both copies include their signatures, and v2 carries the larger number because it was built
    // later. They are put back as they are, since signing again would give v1 a new number.
    fs::copy(out, dir / "v2", fs::copy_options::recursive);

    SiteServer server(dir / "site");
    const std::string port = std::to_string(server.start("127.0.0.1", 0));
    const fs::path program = dir / "program";
    const testkit::CliRun first = syncSigned("http://127.0.0.1:" + port + "/update/", program, "MASTER1.DAT");
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_EQ(testkit::readFile(program / "readme.txt"), v2);

    // A hostile site, unsigned, whose files try to stand for the numbers.
    testkit::writeTree(dir / "hostile-src",
                       {{"publication-numbers", "18446744073709551615 MASTER1.DAT primary\n"},
                        {"state/publication-numbers", "1 MASTER1.DAT primary\n"}});
    // Built without --sign. One of its files claims the largest 64-bit number, which would block
    // every later publication if it were taken as a record; the other claims 1, which would let an
    // older one through.
    ASSERT_EQ(testkit::runCli({"build", (dir / "hostile-src").string(), (dir / "hostile" / "update").string(),
                               "--manifest", "MASTER1.DAT"})
                  .code,
              0);
    SiteServer hostile(dir / "hostile");
    const std::string hostileUrl =
        "http://127.0.0.1:" + std::to_string(hostile.start("127.0.0.1", 0)) + "/update/";
    // Installs into the same program folder as the signed passes, with neither a key nor a numbers
    // file.
    ASSERT_EQ(
        testkit::runCli({"sync", hostileUrl, program.string(), "--manifest", "MASTER1.DAT", "--no"}).code, 0);
    // Had this pass written nothing, the checks that follow would say nothing about its files.
    EXPECT_TRUE(fs::exists(program / "state" / "publication-numbers")) << "the hostile pass did install";

    // The older publication, served where the newer one was, through another spelling.
    fs::remove_all(out);
    // The old folder is removed first because fs::copy without an overwrite option fails on files
    // that already exist. The server keeps running, so the port stays the same and only the
    // content changes.
    fs::copy(dir / "v1", out, fs::copy_options::recursive);
    const std::string numbersBefore = testkit::readFile(numbers);
    const testkit::CliRun replayed =
        syncSigned("http://localhost:" + port + "/update/", program, "MASTER1.DAT");
    EXPECT_EQ(replayed.code, 1) << replayed.out << replayed.err;
    EXPECT_NE(replayed.err.find("older than publication"), std::string::npos) << replayed.err;
    EXPECT_EQ(testkit::readFile(program / "readme.txt"), v2);
    // A refused pass must not write the older number, or a second try would be accepted.
    EXPECT_EQ(testkit::readFile(numbers), numbersBefore);

    // The newer one is still accepted, through either spelling: the hostile pass blocked nothing.
    fs::remove_all(out);
    fs::copy(dir / "v2", out, fs::copy_options::recursive);
    // This publication's number equals the one already recorded, so an equal number has to pass
    // and only a smaller one is refused.
    const testkit::CliRun again = syncSigned("http://localhost:" + port + "/update/", program, "MASTER1.DAT");
    EXPECT_EQ(again.code, 0) << again.out << again.err;
}

} // namespace
} // namespace patchmere
