// The launcher's log over a whole run: a launcher with a built-in key on a signed loopback site,
// reached with credentials in its URLs, whose passes fail. The log must say which transfer failed
// and how, and hold neither the key nor any credential.
#include "LaunchBoxes.h"
#include "ScriptedLaunchWindow.h"
#include "SignedSite.h"
#include "StandIn.h"

#include "app/ClientStarter.h"
#include "app/LaunchSequence.h"
#include "app/LauncherLog.h"
#include "signing/SequenceFile.h"
#include "support/HexByte.h"
#include "support/ProgramEnd.h"
#include "testkit/EngineBoxes.h"
#include "testkit/TempDir.h"
#include "testkit/UpdateSite.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace patchmere::apptest {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::readFile;
using testkit::writeFile;

// Goes into the update host's URL and the chosen server's URL, and is then searched for in the
// log, so one constant keeps the planted text and the searched text the same.
const std::string password = "s3cret-Pa55";
const MessageBox downloadErrorBox{"Error_DownloadFile on file common.dat", "", MessageButtons::Ok, MessageIcon::None};

std::string hex(const auto& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes)
        appendHexByte(text, byte);
    return text;
}

// Lets a hex text be searched for in capitals too, since find() is case-sensitive.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class LauncherLogTest : public testing::Test {
protected:
    // Publishes the whole site before any fault is set, and signs each file only after it has been
    // published. The members are already built when this body runs, so the key is ready for
    // signing.
    LauncherLogTest() {
        site.publishServerList("NAME=Main\r\nIP=10.0.0.5\r\nPORT=7000\r\nDEFAULT\r\n");
        site.publishPrimary({{"common.dat", "common files"}, {"maps.dat", "the maps"}});
        site.publish("/main/", "MASTER2.DAT", {{"world.map", "the main world"}});
        for (const char* file : {"update/connect.ini", "update/MASTER1.DAT"})
            signPublished(site.server().root() / file, key, 1);
        // The extra "Main" is the NAME given in the server list above; the two files under update/
        // are signed without one.
        signPublished(site.server().root() / "main" / "MASTER2.DAT", key, 1, "Main");
        installStandIn(folder / "client.exe");
    }

    LaunchSettings settings() {
        LaunchSettings result;
        result.programFolder = folder.path();
        result.updateHost = "http://joe:" + password + "@" + site.host();
        result.developerMarker = "VORSA";
        result.computerName = [] { return std::string("DESKTOP-17"); };
        result.adminSetting = [] { return std::string(); };
        result.clientStarter = std::make_shared<ClientStarter>(QStringList{emptyFolder.path().string().c_str()});
        // Each call builds a new verifier, but all of them in one test use the same file, "seq" in
        // the state folder.
        result.verifier =
            std::make_shared<SignatureVerifier>(key.publicKey(), std::make_shared<SequenceFile>(stateFolder / "seq"));
        return result;
    }

    /// Runs the launch with its log open, as the program does; true when the client started.
    bool runLogged() {
        const LaunchSettings launch = settings();
        // Declared before the transfer and the sequence, so it is destroyed after them and stays
        // open for the whole launch. It is gone when this function returns, before the caller
        // reads the file.
        const RunLog log = openLauncherLog(launch, launcherLogPlaces(folder.path(), stateFolder.path()));
        EXPECT_EQ(log.file(), folder / "patchmere.log");
        HttpTransfer transfer(5);
        LaunchSequence sequence(window, transfer, launch);
        bool launched = true;
        // ProgramEnd arrives as an exception, so a launch that ends the program can be checked
        // here without ending the test. A normal return from cmdAgree_Click counts as a started
        // client.
        try {
            sequence.cmdAgree_Click();
        } catch (const ProgramEnd&) {
            launched = false;
        }
        EXPECT_EQ(window.boxes().unusedAnswers(), 0u) << "a scripted box never came";
        return launched;
    }

    /// What the log must never hold: the key in any form the build or the site show it, the
    /// signatures, and the password of the URLs.
    void expectNothingSecret(const std::string& logged) {
        const std::string publicHex = publicKeyText(key.publicKey());
        const std::string secretHex = hex(key.bytes());
        const PublicKey publicKey = key.publicKey();
        // The first 64 hex digits are the key's first 32 bytes, searched for separately because a
        // log holding only that part would not match the full text. The public key is also tried
        // as raw bytes. Every entry must be a std::string for the braced list to have one type.
        for (const std::string& secret :
             {publicHex, upper(publicHex), secretHex, upper(secretHex), secretHex.substr(0, 64),
              std::string(publicKey.begin(), publicKey.end()), password, std::string("joe:")})
            EXPECT_EQ(logged.find(secret), std::string::npos) << "the log holds " << secret << ":\n" << logged;
        for (const char* file : {"update/connect.ini.sig", "update/MASTER1.DAT.sig", "main/MASTER2.DAT.sig"}) {
            const std::string signature = readFile(site.server().root() / file);
            // Takes the last "signature " in the file. If there is none, substr throws on npos and
            // the test fails instead of searching for nothing useful.
            const std::string signatureLine = signature.substr(signature.rfind("signature "));
            // Skips the 10 characters of "signature " and searches for the 128 that follow.
            EXPECT_EQ(logged.find(signatureLine.substr(10, 128)), std::string::npos) << file << ":\n" << logged;
        }
    }

    testkit::TempDir folder;
    testkit::TempDir stateFolder;
    testkit::TempDir emptyFolder;
    testkit::UpdateSite site;
    ScriptedLaunchWindow window;
    // Generated anew for each test object, so no test depends on a fixed key.
    SecretKey key = generateSecretKey();
};

// What the log must say after each failed pass, in this order.
struct FailedPassCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    // Called after the site is published and before the launch starts.
    std::function<void(LoopbackServer&)> fault;
    bool typedUrlWithoutScheme; ///< the server's update URL as "joe:<password>@host/main/"
    // Boxes in the order they are scripted, each with the answer to give; one that never comes
    // fails the test in runLogged().
    std::vector<std::pair<MessageBox, MessageAnswer>> answers;
    bool launched;
    std::vector<std::string> lines; ///< "{site}" stands for 127.0.0.1:<port>
};

// GoogleTest finds this by argument type, so it must stay in the namespace of FailedPassCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const FailedPassCase& c, std::ostream* out) {
    *out << c.name;
}

class LauncherLogFailedPassTest : public LauncherLogTest, public testing::WithParamInterface<FailedPassCase> {};

TEST_P(LauncherLogFailedPassTest, LeavesTheFailedTransfersUrlAndStatusAndNeverTheKey) {
    const FailedPassCase& c = GetParam();
    c.fault(site.server());
    for (const auto& [box, answer] : c.answers)
        window.boxes().expectBox(box, answer);
    const std::string credentials = "joe:" + password + "@";
    const std::string updateUrl =
        c.typedUrlWithoutScheme ? credentials + site.host() + "/main/" : "http://" + credentials + site.host() + "/main/";
    // Set before the launch, which asks the window for the choice while it runs. Address, port and
    // name match the published list; only the URL carries the credentials.
    window.chooseNext({"10.0.0.5", 7000, "Main", updateUrl, false, false, 0});

    EXPECT_EQ(runLogged(), c.launched);

    const std::string logged = readFile(folder / "patchmere.log");
    std::size_t from = 0;
    // Taken by value because the placeholder is replaced in the copy. Only the first "{site}" in a
    // line is replaced, so an expected line may hold one at most.
    for (std::string line : c.lines) {
        if (const auto at = line.find("{site}"); at != std::string::npos)
            line.replace(at, 6, site.host());
        // Searching from the end of the last match enforces both order and count: the 404
        // "transfer failed" text is listed twice in the first case, so one such entry in the log
        // is not enough. A missing line leaves the position alone, and the later ones are still
        // checked.
        const std::size_t found = logged.find(line, from);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\nin:\n" << logged;
        if (found != std::string::npos)
            from = found + line.size();
    }
    expectNothingSecret(logged);
    // The state folder is only the second choice, so nothing may be written there when the program
    // folder works.
    EXPECT_FALSE(fs::exists(stateFolder / "patchmere.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherLogFailedPassTest,
    testing::Values(
        FailedPassCase{"PrimaryFileMissingTwice",
                       [](LoopbackServer& server) {
                           // The fault stays on for the retry, so the file fails twice: error box,
                           // Retry, error box again, then the fatal box, and no client starts.
                           server.setFault("/update/common.dat.zlib", LoopbackServer::Fault::NotFound);
                       },
                       false,
                       {{downloadErrorBox, MessageAnswer::Ok},
                        {testkit::fileDownloadErrorBox, MessageAnswer::Retry},
                        {downloadErrorBox, MessageAnswer::Ok},
                        {testkit::fatalErrorBox, MessageAnswer::Ok}},
                       false,
                       {" started in ", ", update host http://{site}/update/, signatures checked with the built-in key\n",
                        "server list: fetched\n", "server chosen: Main, update URL http://{site}/main/\n",
                        "primary pass: started, manifest http://{site}/update/MASTER1.DAT\n",
                        "transfer failed: http://{site}/update/common.dat.zlib (HTTP status 404; ",
                        "primary pass: common.dat not installed: OpenURL http://{site}/update/common.dat.zlib: the "
                        "server answered with HTTP status 404\n",
                        "primary pass: common.dat: retried, with a time-out of 480 s from now on\n",
                        "transfer failed: http://{site}/update/common.dat.zlib (HTTP status 404; ",
                        "primary pass: common.dat: failed again; the program ends\n"}},
        FailedPassCase{"SecondaryManifestServerError",
                       [](LoopbackServer& server) {
                           // The primary pass is untouched and updates both of its files, hence "2
                           // of 2". Only the secondary manifest fails, and answering Yes still
                           // starts the client. This URL was typed without a scheme, so the log
                           // shows it without one.
                           server.setFault("/main/MASTER2.DAT", LoopbackServer::Fault::ServerError);
                       },
                       true,
                       {{testkit::lastChanceBox, MessageAnswer::Yes}},
                       true,
                       {"primary pass: complete, 2 of 2 files updated\n",
                        "secondary pass (Main): started, manifest {site}/main/MASTER2.DAT\n",
                        "transfer failed: {site}/main/MASTER2.DAT (HTTP status 500; ",
                        "secondary pass (Main): failed, OpenURL {site}/main/MASTER2.DAT: the server answered with "
                        "HTTP status 500; the player goes on without the pass\n",
                        "client started: client.exe with the argument \"Main.files\"\n"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LauncherLogTest, AProgramFolderThatCannotBeWrittenSendsTheLogToTheStateFolder) {
    // A folder where the log would stand cannot be opened as the log, by any user.
    fs::create_directory(folder / "patchmere.log");
    // The "patchmere" folder does not exist yet, so opening the log has to create it.
    const RunLog log = openLauncherLog(settings(), launcherLogPlaces(folder.path(), stateFolder / "patchmere"));
    EXPECT_EQ(log.file(), stateFolder / "patchmere" / "patchmere.log");
    // The log is still open here, so its first lines must reach the file without waiting for it to
    // close.
    const std::string logged = readFile(stateFolder / "patchmere" / "patchmere.log");
    EXPECT_NE(logged.find(" (the program folder cannot be written)"), std::string::npos) << logged;
    expectNothingSecret(logged);
}

} // namespace
} // namespace patchmere::apptest
