// `patchmere-publish launcher`: what it writes on the launcher channel, what it refuses, and that a
// launcher's own code takes what it published.
#include "PublishTestSupport.h"

#include "signing/SequenceFile.h"
#include "signing/SignatureDocument.h"
#include "support/ExecutableSwitch.h"
#include "testkit/LoopbackServer.h"
#include "testkit/PythonZlib.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "testkit/TestPrograms.h"
#include "update/LauncherUpdate.h"
#include "update/Manifest.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::ProgramKind;
using testkit::readFile;
using testkit::writeFile;

// The span does not own its bytes. Passing a temporary, as description() does with readFile(),
// works only because the temporary lives until the end of the full expression that uses the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Prepares one fake program per platform and wraps the launcher command. Tests publish into out
// and read the channel back from disk, so they judge the files written and not only what the
// command printed.
class PublishLauncher : public testing::Test {
protected:
    PublishLauncher() {
        // The programs carry the format that the command checks for, followed by several hundred
        // thousand bytes of filler, so the two differ in kind, size and content.
        writeFile(windowsLauncher, testkit::programBytes(ProgramKind::Pe64, testkit::prose(300000, 1)));
        writeFile(linuxLauncher, testkit::programBytes(ProgramKind::Elf64, testkit::prose(200000, 2)));
    }

    // Always passes both --version and --platform; a test that needs one of them left out has to
    // call runCli itself. Extra options go at the end.
    testkit::CliRun publish(const fs::path& program, const std::string& version, const std::string& platform,
                            std::vector<std::string> more = {}) {
        std::vector<std::string> args{"launcher", program.string(), out.string(), "--version",
                                      version,    "--platform",     platform};
        args.insert(args.end(), more.begin(), more.end());
        return testkit::runCli(args);
    }
    // Parses the file afresh on each call, so it reflects the latest publish. If there is no valid
    // description, the calling test fails here.
    LauncherDescription description(LauncherPlatform platform) const {
        return parseLauncherDescription(bytesOf(readFile(out / launcherDescriptionName(platform))));
    }

    // Must stay the first member: the three paths below are built from it, and members are
    // initialised in the order of their declaration.
    testkit::TempDir dir;
    const fs::path out = dir / "site" / "update";
    const fs::path windowsLauncher = dir / "build-windows" / "patchmere.exe";
    const fs::path linuxLauncher = dir / "build" / "patchmere";
};

TEST_F(PublishLauncher, WritesAContainerAndADescriptionPerPlatformBesideTheSitesOtherFiles) {
    // The game files are published first, so that the launcher's files land in a folder that is
    // already in use.
    testkit::writeTree(dir / "src", {{"client.exe", testkit::prose(5000, 3)}});
    ASSERT_EQ(
        testkit::runCli({"build", (dir / "src").string(), out.string(), "--manifest", "MASTER1.DAT"}).code,
        0);
    const std::string manifest = readFile(out / "MASTER1.DAT");

    const auto windows = publish(windowsLauncher, "1.10", "windows");
    ASSERT_EQ(windows.code, 0) << windows.err;
    EXPECT_NE(windows.out.find("Published launcher 1.10 for windows"), std::string::npos) << windows.out;
    const auto linux = publish(linuxLauncher, "1.9.1", "linux");
    ASSERT_EQ(linux.code, 0) << linux.err;

    // Each launcher adds two files: a description named after the platform and a container named
    // after the program, here patchmere.exe.zlib and patchmere.zlib. The different program names
    // keep the two containers apart in one folder.
    EXPECT_EQ(testkit::listFiles(out),
              (std::vector<std::string>{".MASTER1.DAT.publish-state", "MASTER1.DAT", "client.exe.zlib",
                                        "launcher-linux.txt", "launcher-windows.txt", "patchmere.exe.zlib",
                                        "patchmere.zlib"}));
    EXPECT_EQ(readFile(out / "MASTER1.DAT"), manifest) << "the manifest knows nothing of the channel";
    {
        // The update pass, as every launcher runs it, never asks for the channel's files.
        testkit::LoopbackServer server(dir / "site");
        const auto sync = testkit::runCli(
            {"sync", server.url("/update/"), (dir / "player").string(), "--manifest", "MASTER1.DAT", "--no"});
        ASSERT_EQ(sync.code, 0) << sync.err;
        // The exact request list shows that the update pass fetched the manifest and the one game
        // file, and touched none of the four launcher files beside them.
        EXPECT_EQ(server.requests(),
                  (std::vector<std::string>{"/update/MASTER1.DAT", "/update/client.exe.zlib"}));
    }

    // One row per platform, so that the same checks run on both descriptions although both were
    // published before either is read.
    struct Expected {
        LauncherPlatform platform;
        fs::path program;
        const char* version;
    };
    for (const auto& [platform, program, version] :
         {Expected{LauncherPlatform::Windows, windowsLauncher, "1.10"},
          Expected{LauncherPlatform::Linux, linuxLauncher, "1.9.1"}}) {
        SCOPED_TRACE(std::string(platformName(platform)));
        const LauncherDescription read = description(platform);
        const fs::path container = out / launcherContainerName(platform);
        EXPECT_EQ(read.platform, platform);
        EXPECT_EQ(read.version.text(), version);
        // The description must give both the size of the program itself and, on the next line, the
        // size of the container that is downloaded.
        EXPECT_EQ(read.size, static_cast<std::int32_t>(fs::file_size(program)));
        EXPECT_EQ(read.packedSize, static_cast<std::int32_t>(fs::file_size(container)));
        EXPECT_EQ(read.sha256, sha256File(program));
        EXPECT_LT(read.packedSize, read.size) << "compressed";
        // Python's zlib is an independent reader: it shows that the container is an ordinary zlib
        // stream and not just something this project can read back. Where Python is missing, only
        // this step is left out.
        if (testkit::pythonZlibPresent()) {
            testkit::inflateWithPython(container, dir / "inflated");
            // EXPECT_TRUE on a comparison, rather than EXPECT_EQ, keeps hundreds of thousands of
            // binary bytes out of a failure message.
            EXPECT_TRUE(readFile(dir / "inflated") == readFile(program));
        }
    }

    // A later build of the game files leaves the channel alone.
    testkit::writeTree(dir / "src", {{"client.exe", testkit::prose(5000, 4)}});
    ASSERT_EQ(
        testkit::runCli({"build", (dir / "src").string(), out.string(), "--manifest", "MASTER1.DAT"}).code,
        0);
    // Reading the old version back after the second build shows that the build neither rewrote nor
    // removed the description.
    EXPECT_EQ(description(LauncherPlatform::Windows).version.text(), "1.10");
    EXPECT_TRUE(fs::exists(out / "patchmere.exe.zlib"));
}

TEST_F(PublishLauncher, RefusesWhatNoLauncherCouldSwitchInAndLeavesTheChannelAsItWas) {
    // A good publish comes first, so that there is a channel state which each refused call could
    // spoil.
    ASSERT_EQ(publish(windowsLauncher, "1.10", "windows").code, 0);
    const std::string before = readFile(out / "launcher-windows.txt");
    writeFile(dir / "empty.exe", "");
    writeFile(dir / "script", "#!/bin/sh\necho hello\n");

    // The exit code tells the two kinds of refusal apart: 1 when the program file is unsuitable, 2
    // when an argument is malformed.
    struct Case {
        const char* name;
        fs::path program;
        std::string version;
        std::string platform;
        int code;
        const char* says;
    };
    // Apart from the malformed ones, the rows use 1.11, which is above the published 1.10. If a
    // refused call did write, the description would change and the comparison below would fail.
    const Case cases[] = {
        {"a Linux program for Windows", linuxLauncher, "1.11", "windows", 1, "is not a Windows program"},
        {"a Windows program for Linux", windowsLauncher, "1.11", "linux", 1, "is not a Linux program"},
        {"no program at all", dir / "script", "1.11", "windows", 1, "is not a Windows program"},
        {"an empty file", dir / "empty.exe", "1.11", "windows", 1, "has 0 bytes"},
        {"a missing file", dir / "missing.exe", "1.11", "windows", 1, "is not a file"},
        {"a version that is no number", windowsLauncher, "1.1a", "windows", 2, "--version takes"},
        {"a version with a blank", windowsLauncher, "1.11 ", "windows", 2, "--version takes"},
        {"another platform", windowsLauncher, "1.11", "macos", 2, "--platform must be windows or linux"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto run = publish(test.program, test.version, test.platform);
        EXPECT_EQ(run.code, test.code);
        EXPECT_NE(run.err.find(test.says), std::string::npos) << run.err;
        EXPECT_EQ(readFile(out / "launcher-windows.txt"), before);
        // Covers the row that offers a Windows program for Linux: a refusal must not leave a first
        // description for the other platform either.
        EXPECT_FALSE(fs::exists(out / "launcher-linux.txt"));
    }
    // Calls runCli directly, because publish() would add the missing option.
    EXPECT_EQ(
        testkit::runCli({"launcher", windowsLauncher.string(), out.string(), "--platform", "windows"}).code,
        2)
        << "--version is required";
    EXPECT_EQ(testkit::runCli({"launcher", windowsLauncher.string(), out.string(), "--version", "1.2"}).code,
              2)
        << "--platform is required";
}

TEST_F(PublishLauncher, WarnsWhenTheChannelDoesNotMoveForward) {
    ASSERT_EQ(publish(windowsLauncher, "1.10", "windows").code, 0);
    // The same version and a lower one both get the warning, yet exit with 0: the publisher is
    // told, not stopped. In the second round the channel still offers 1.10, since the first round
    // published 1.10 again.
    for (const char* version : {"1.10", "1.09"}) {
        const auto run = publish(windowsLauncher, version, "windows");
        EXPECT_EQ(run.code, 0);
        EXPECT_NE(
            run.err.find("warning: " + (out / "launcher-windows.txt").string() + " offered version 1.10"),
            std::string::npos)
            << run.err;
    }
    // 1.11 is above both versions published so far, so whichever one the channel holds, this is a
    // step forward.
    const auto forward = publish(windowsLauncher, "1.11", "windows");
    // Standard error must be completely empty, which rules out a warning in any wording.
    EXPECT_EQ(forward.err, "");
}

TEST_F(PublishLauncher, SignsTheDescriptionSoThatOnlyItsKeyVouchesForTheLauncher) {
    const fs::path keyFile = dir / "site.key";
    ASSERT_EQ(testkit::runCli({"keygen", keyFile.string()}).code, 0);
    const auto run = publish(windowsLauncher, "1.10", "windows", {"--sign", keyFile.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Signed " + (out / "launcher-windows.txt.sig").string()), std::string::npos)
        << run.out;

    // The signing key file also yields the public key, so the test can check the signature the way
    // a launcher holding that key would.
    const SecretKey key = readSecretKeyFile(keyFile);
    const SignatureDocument document =
        openSignedDocument(bytesOf(readFile(out / "launcher-windows.txt.sig")), key.publicKey());
    // The signed document ties down the description's name and digest, and the description holds
    // the digest of the program. One signature therefore covers the launcher through the chain
    // signature, description, program.
    EXPECT_EQ(document.fileName, "launcher-windows.txt");
    EXPECT_EQ(document.fileDigest, sha256File(out / "launcher-windows.txt"));

    // Asks for 1.11, so the 1.10 read back on the next line shows that the key problem stopped the
    // command before it replaced the description.
    EXPECT_EQ(publish(windowsLauncher, "1.11", "windows", {"--sign", (dir / "no.key").string()}).code, 1);
    EXPECT_EQ(description(LauncherPlatform::Windows).version.text(), "1.10")
        << "a bad key file writes nothing";
}

// What the command publishes is what a launcher built with the key takes, through its own code.
TEST_F(PublishLauncher, ALaunchersOwnUpdateTakesWhatWasPublished) {
    const fs::path keyFile = dir / "site.key";
    ASSERT_EQ(testkit::runCli({"keygen", keyFile.string()}).code, 0);
    // The launcher under test updates for the platform it runs on, so the program, the --platform
    // value and the file name all follow thisPlatform().
    const bool windows = thisPlatform() == LauncherPlatform::Windows;
    const fs::path program = windows ? windowsLauncher : linuxLauncher;
    ASSERT_EQ(publish(program, "1.10", windows ? "windows" : "linux", {"--sign", keyFile.string()}).code, 0);

    // The installed launcher gets a folder of its own, away from the site and the build folders.
    testkit::TempDir folder;
    const fs::path running = folder / (windows ? "patchmere.exe" : "patchmere");
    writeFile(running, testkit::programBytes(testkit::nativeProgramKind(), "launcher 1.06"));
    testkit::LoopbackServer server(dir / "site");
    testkit::ScriptedWindow window;
    HttpTransfer transfer(5);
    // The verifier holds the public key that matches the --sign key, plus a sequence file in the
    // test's own folder, so no numbers carry over from other runs.
    const auto verifier = std::make_shared<SignatureVerifier>(
        readSecretKeyFile(keyFile).publicKey(), std::make_shared<SequenceFile>(dir / "numbers"));
    // The installed version is given as 1.06, below the published 1.10, so the channel has
    // something newer to offer.
    LauncherUpdate update(window, transfer, server.hostAndPort(), verifier,
                          {running, *LauncherVersion::parse("1.06"), thisPlatform(), {}});
    // The order matters: stage() fetches and prepares the new program, and switchIn() puts it in
    // place. The fatal check keeps a failed stage from reaching the switch.
    ASSERT_TRUE(update.stage());
    ASSERT_TRUE(update.switchIn());
    EXPECT_TRUE(readFile(running) == readFile(program));
}

} // namespace
} // namespace patchmere
