/*
 * Takes a click on the agree button from the server list download to the started client.
 * cmdAgree_Click first refreshes connect.ini, then lets the player choose a server, runs the
 * update passes where they apply and starts the client. The chosen name and update URL are kept in
 * members that the later steps read. Code following endProgram() counts on it leaving by
 * ProgramEnd rather than returning.
 */
#include "app/LaunchSequence.h"

#include "signing/SiteName.h"
#include "support/AsciiCase.h"
#include "support/Blanks.h"
#include "support/RunLog.h"
#include "support/RuntimeError.h"
#include "support/UrlCredentials.h"
#include "update/DownloadFileX.h"
#include "update/LauncherUpdate.h"
#include "update/ServerFolder.h"
#include "update/UpdateEngine.h"
#include "update/UpdateHost.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

const MessageBox noServerListBox{"Unable to get connection information.\r\nUpdate server might be down.",
                                 "Yikes!", MessageButtons::Ok, MessageIcon::Critical};
const MessageBox oldServerListBox{
    "The connection information cannot be updated.\r\nUse existing connection file?", "Yikes!",
    MessageButtons::YesNo, MessageIcon::None};
const MessageBox updateQuestionBox{"Update?", "Patchmere", MessageButtons::YesNo, MessageIcon::None};

constexpr const char* localAddress = "127.0.0.1:6015";

// Versions below 2, zero and negative ones included, share the unnumbered name; version 2 gives
// "client2.exe".
std::string clientExecutable(std::int16_t version) {
    return version < 2 ? "client.exe" : "client" + std::to_string(version) + ".exe";
}

bool regularFileExists(const fs::path& path) {
    // A path that cannot be examined counts as no file instead of throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

LaunchSequence::LaunchSequence(LaunchWindow& window, HttpTransfer& transfer, LaunchSettings settings)
    : m_window(window), m_transfer(transfer), m_settings(std::move(settings)) {}

void LaunchSequence::cmdAgree_Click() {
    try {
        refreshServerList();
        launchChosenServer();
    } catch (const std::exception& error) {
        runLog("run failed: " + std::string(error.what()) + "; the program ends");
        m_window.showMessage({"Error_cmdAgree_Click : " + std::string(error.what()), programTitle,
                              MessageButtons::Ok, MessageIcon::None});
        m_window.endProgram();
    }
}

bool LaunchSequence::VorsaCPU() {
    const std::string& marker = m_settings.developerMarker;
    // Only the two readings are put in upper case, so the marker must already be in upper case to
    // match. A function that is not set reads as empty.
    const std::string name = m_settings.computerName ? upperAscii(m_settings.computerName()) : std::string();
    const std::string admin = m_settings.adminSetting ? upperAscii(m_settings.adminSetting()) : std::string();
    // An empty marker would be found in every name and equal every unset setting.
    if (marker.empty())
        return false;
    // The name may contain the marker anywhere, but the setting must equal it: with the marker
    // "DEV", the name "my-dev-pc" matches while the setting "dev1" does not.
    const bool byName = name.find(marker) != std::string::npos;
    const bool bySetting = admin == marker;
    return byName || bySetting;
}

void LaunchSequence::refreshServerList() {
    // Nothing in the sequence enables the button again, so it stays disabled for the rest of the
    // run.
    m_window.setAgreeEnabled(false);
    m_window.setStatus("Getting connection information...");
    // The hourglass stays on until launchChosenServer clears it, after the chooser has returned.
    m_window.setBusyCursor(true);

    const fs::path serverList = m_settings.programFolder / "connect.ini";
    const std::string source = updateFolderUrl(m_settings.updateHost) + "connect.ini";
    // Without a valid signature the new list counts as not fetched, so the old copy stays in use.
    const auto failure =
        fetchToFile(m_transfer, m_settings.verifier.get(), std::string(primarySite), source, serverList);
    // The fetch returns a value only on failure; an empty result means the new list is in place.
    if (!failure) {
        runLog("server list: fetched");
        return;
    }
    m_window.reportError(failure->reason);
    const std::string problem = "server list: not fetched, " + failure->reason + "; ";
    if (!regularFileExists(serverList)) {
        runLog(problem + "no earlier copy, the program ends");
        m_window.showMessage(noServerListBox);
        m_window.endProgram();
    }
    // Any answer other than Yes ends the run, so an old list is used only with the player's
    // consent.
    if (m_window.showMessage(oldServerListBox) != MessageAnswer::Yes) {
        runLog(problem + "the player does not use the earlier copy; the program ends");
        m_window.endProgram();
    }
    runLog(problem + "the earlier copy is used");
}

void LaunchSequence::launchChosenServer() {
    const ChooserResult chosen = m_window.showChooser();
    if (chosen.RemoteHost.empty()) {
        runLog("server chooser cancelled; the program ends");
        m_window.endProgram();
    }
    // The local flag is tested before the typed-address flag, here and again where the argument is
    // built, so the log names the same kind of server the client is given.
    if (chosen.flgLocal)
        runLog("server chosen: the local address");
    else if (chosen.flgSpecify)
        runLog("server chosen: the typed address " + chosen.RemoteHost + ":" + std::to_string(chosen.RemotePort));
    else
        runLog("server chosen: " + chosen.RemoteName + ", update URL " + urlWithoutCredentials(chosen.UpdateURL));

    m_window.setBusyCursor(false);
    m_window.setStatus("");

    // Both members must be set before the steps below: the folder, the secondary pass and the
    // client's argument are derived from them.
    m_ServerName = chosen.RemoteName;
    m_UpdateBase = normalisedUpdateBase(chosen.UpdateURL);

    // Done outside the update branch, so the folder exists for a local server and after a declined
    // update too.
    prepareFilesFolder();

    // Declared out here because staging and switching in happen at different times. It stays empty
    // for a local server, a declined update, a primary pass that did not complete or a launcher
    // without an identity, and then nothing is switched in.
    std::optional<LauncherUpdate> launcherUpdate;
    if (!chosen.flgLocal) {
        // The order of the operands matters: on a machine that is not a developer's the first one
        // is already true, so the question is never shown and the update always runs.
        const bool update = !VorsaCPU() || m_window.showMessage(updateQuestionBox) == MessageAnswer::Yes;
        if (!update)
            runLog("no update: the developer declined it");
        if (update) {
            UpdateEngine engine(m_window, m_transfer, m_settings.programFolder,
                                m_settings.updateHost, m_settings.verifier);
            // Has to be set before the first pass, so that both passes run in the same mode.
            engine.setRepair(m_settings.repair);
            // The primary pass's answer does not matter: a player who skipped it still gets the
            // server's own files checked.
            const PassOutcome primary = engine.UpdatePrimaryFiles();
            // The channel lies beside the primary files: a site that failed those is not asked again.
            if (primary == PassOutcome::Completed && m_settings.launcher) {
                launcherUpdate.emplace(m_window, m_transfer, m_settings.updateHost, m_settings.verifier,
                                       *m_settings.launcher);
                launcherUpdate->stage();
            }
            engine.UpdateSecondaryFiles(m_ServerName, m_UpdateBase);
        }
    }

    // The client takes its server as one argument: the fixed local address, a typed "myhost" with
    // port 7000 as "myhost:7000", or a listed server "Alpha" as "Alpha.files".
    std::string argument;
    if (chosen.flgLocal)
        argument = localAddress;
    else if (chosen.flgSpecify)
        argument = chosen.RemoteHost + ":" + std::to_string(chosen.RemotePort);
    else
        argument = std::string(trimBlanks(m_ServerName)) + ".files";

    // Last before the client starts: whatever ended the run earlier left the running launcher in place.
    if (launcherUpdate)
        launcherUpdate->switchIn();

    // Thrown to cmdAgree_Click, which shows it in the error box and ends the program.
    if (!m_settings.clientStarter)
        throw RuntimeError("Starting the client: no way to start a program is configured");
    const std::string client = clientExecutable(chosen.Version);
    // The program folder is also the client's working folder. A failed start throws before
    // closeWindows(), so the window is still there to show the error box.
    m_settings.clientStarter->start(m_settings.programFolder / client, argument, m_settings.programFolder);
    runLog("client started: " + client + " with the argument \"" + argument + "\"");
    m_window.closeWindows();
}

void LaunchSequence::prepareFilesFolder() const {
    const fs::path folder = serverFilesFolder(m_settings.programFolder, m_ServerName);
    std::error_code error;
    if (fs::exists(folder, error))
        return;
    // create_directory also returns false without an error when the folder has appeared since the
    // check above, so only a set error code counts as failure. It makes a single level; the parent
    // folder must exist.
    if (!fs::create_directory(folder, error) && error)
        throw RuntimeError("Creating the folder " + folder.string() + ": " + error.message());
}

} // namespace patchmere
