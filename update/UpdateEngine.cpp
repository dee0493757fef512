#include "update/UpdateEngine.h"

#include "support/AnsiName.h"
#include "support/NativeFile.h"
#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"
#include "support/modFileTime.h"
#include "update/EntryName.h"
#include "update/FolderSync.h"
#include "update/LeftoverFiles.h"
#include "update/Manifest.h"
#include "update/ParallelFetcher.h"
#include "update/SignedBody.h"
#include "update/UpdateHost.h"
#include "update/ServerFolder.h"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

constexpr int retryTimeoutSeconds = 480;

const MessageBox fileDownloadErrorBox{"File Download Error!", "Error", MessageButtons::RetryCancel,
                                      MessageIcon::None};
const MessageBox fatalErrorBox{"File download error!\r\nThe server may be down.", "Fatal Error",
                               MessageButtons::Ok, MessageIcon::Critical};
const MessageBox lastChanceBox{
    "ERROR!!! Do you wish to override the updater?\r\nHowever, your client may not "
    "work correctly.",
    "Last Chance...", MessageButtons::YesNo, MessageIcon::None};
const MessageBox noManifestBox{
    "Failed to connect to the update server.\r\nOverride updater and attempt run of "
    "the client?",
    "Oooh Nooo!", MessageButtons::YesNo, MessageIcon::None};

} // namespace

struct UpdateEngine::Pass {
    bool secondary = false;
    std::string manifestUrl;
    fs::path storedManifest;
    std::string downloadBase;
    fs::path targetFolder; ///< secondary pass: found from serverName once the pass has started
    std::string firstStatus;
    std::string loadingStatus;
    std::string finalStatus;
    std::string serverName;
};

UpdateEngine::UpdateEngine(WindowInterface& window, HttpTransfer& transfer,
                           fs::path programFolder, std::string updateHost,
                           std::shared_ptr<SignatureVerifier> verifier)
    : m_window(window), m_transfer(transfer),
      m_programFolder(std::move(programFolder)), m_updateHost(std::move(updateHost)),
      m_verifier(std::move(verifier)), m_currency(m_programFolder) {}

PassOutcome UpdateEngine::UpdatePrimaryFiles() {
    const std::string base = updateFolderUrl(m_updateHost);
    return runPass({false, entryUrl(base, "MASTER1.DAT"), m_programFolder / "MASTER1.DAT", base, m_programFolder,
                    "Getting primary file info...", "Checking primary files...", "Primary Update Complete",
                    ""});
}

PassOutcome UpdateEngine::UpdateSecondaryFiles(const std::string& ServerName, const std::string& UpdateBase) {
    const std::string base = normalisedUpdateBase(UpdateBase);
    return runPass({true, entryUrl(base, "MASTER2.DAT"), m_programFolder / "MASTER2.DAT", base, {},
                    "Getting secondary file info...", "Checking files...", "Update Complete", ServerName});
}

PassOutcome UpdateEngine::runPass(Pass pass) {
    try {
        m_window.setProgress(0);
        m_window.setStatus(pass.firstStatus);
        if (pass.secondary)
            pass.targetFolder = serverFilesFolder(m_programFolder, pass.serverName);

        m_transfer.URL = pass.manifestUrl;
        const auto body = m_transfer.OpenURL(maxManifestBytes, OverLimit::Fail);
        if (body.size() < 2) {
            if (m_window.showMessage(noManifestBox) == MessageAnswer::Yes)
                return PassOutcome::Skipped;
            m_window.endProgram();
        }
        // A manifest that fails its signature is never stored: it counts as one that could not
        // be fetched, and the error goes to the "Last Chance..." prompt below.
        std::vector<Digest> signedDigests;
        m_signedDigests.clear();
        m_received.clear();
        if (m_verifier)
            signedDigests = acceptSignedBody(m_transfer, *m_verifier, pass.manifestUrl,
                                             pass.storedManifest.filename().string(), body)
                                .containers;
        writeFileAtomically(pass.storedManifest, body);
        m_window.setProgress(5);
        m_window.setProgress(10);

        m_window.setStatus(pass.loadingStatus);
        m_fileList = loadManifest(pass.storedManifest);
        if (m_verifier && signedDigests.size() != m_fileList.size())
            throw RuntimeError("Loading " + pass.storedManifest.string() + ": its signature lists " +
                               std::to_string(signedDigests.size()) + " containers, the manifest " +
                               std::to_string(m_fileList.size()) + " entries");
        m_signedDigests = std::move(signedDigests);
        if (!pass.secondary)
            m_currency.keepInProgramFolder(m_fileList);

        removeLeftovers(pass);
        {
            // Transfers, their files and the folders' flush end with the entries, however the
            // pass leaves them.
            FolderSyncs syncs;
            ParallelFetcher::Plan plan;
            plan.entries = &m_fileList;
            plan.base = pass.downloadBase;
            plan.folder = pass.targetFolder;
            plan.fetchAhead = [this, &pass](const FileEntry& entry) {
                return worthFetchingAhead(entry, pass.targetFolder);
            };
            if (m_verifier)
                plan.observer = [this](const FileEntry& entry) { return m_received.observe(entry); };
            ParallelFetcher fetcher(m_transfer, std::move(plan), m_parallel);
            bool leftEarly = false;
            runEntries(pass, fetcher, syncs, leftEarly);
            if (leftEarly)
                return PassOutcome::Skipped;
        }

        m_window.setProgress(100);
        m_window.setStatus(pass.finalStatus);
        if (!pass.secondary) {
            std::error_code error;
            if (!fs::remove(pass.storedManifest, error) && error)
                throw RuntimeError("UpdatePrimaryFiles: cannot delete " + pass.storedManifest.string() +
                                   ": " + error.message());
        }
        return PassOutcome::Completed;
    } catch (const std::exception& error) {
        m_window.reportError(error.what());
        if (m_window.showMessage(lastChanceBox) == MessageAnswer::Yes)
            return PassOutcome::Skipped;
        m_window.endProgram();
    }
}

void UpdateEngine::runEntries(const Pass& pass, ParallelFetcher& fetcher, FolderSyncs& syncs, bool& leftEarly) {
    // The bar's value is a 32-bit float that grows by the integer part of 90 / Count per entry.
    float progress = 10.0f;
    const auto step = static_cast<float>(90 / m_fileList.size());
    for (std::size_t index = 0; index < m_fileList.size(); ++index) {
        const FileEntry& entry = m_fileList[index];
        const Digest* signedDigest = m_verifier ? &m_signedDigests[index] : nullptr;
        fetcher.reachedEntry(index);
        m_window.setStatus("Checking " + entry.Name + " . . .");
        if (!IsFileCurrent(entry, pass.targetFolder)) {
            m_window.setStatus("Updating " + entry.Name + " . . .");
            if (!installEntry(entry, index, pass.targetFolder, fetcher, syncs, signedDigest)) {
                // installEntry has held back further downloads ahead; those already running are the
                // first attempts of their entries and finish before the retry, which runs alone.
                const MessageAnswer answer = m_window.showMessage(fileDownloadErrorBox);
                if (pass.secondary && answer != MessageAnswer::Retry)
                    m_window.endProgram();
                // The primary pass retries whatever the answer.
                m_transfer.setRequestTimeout(retryTimeoutSeconds);
                fetcher.waitForTransfersAhead();
                if (!installEntry(entry, index, pass.targetFolder, fetcher, syncs, signedDigest)) {
                    m_window.showMessage(fatalErrorBox);
                    if (!pass.secondary)
                        m_window.endProgram();
                    if (m_window.showMessage(lastChanceBox) == MessageAnswer::Yes) {
                        leftEarly = true;
                        return;
                    }
                    m_window.endProgram();
                }
                fetcher.resumeLookahead();
            }
        }
        progress += step;
        m_window.setProgress(static_cast<int>(progress));
    }
}

void UpdateEngine::setParallelDownloads(unsigned parallel) {
    m_parallel = std::clamp(parallel, 1u, 16u);
}

// Only an entry whose download can change nothing visible before its turn is fetched ahead: a
// copy left in the program folder is moved first, and a missing subfolder is created, at its turn.
AheadVerdict UpdateEngine::worthFetchingAhead(const FileEntry& entry, const fs::path& folder) const {
    if (unsafeEntryName(entry.Name))
        return AheadVerdict::Skip;
    switch (m_currency.standingAhead(entry, folder)) {
    case FileCurrency::Standing::Outdated:
        return AheadVerdict::Fetch;
    case FileCurrency::Standing::FolderMissing:
        return AheadVerdict::Wait;
    case FileCurrency::Standing::Current:
    case FileCurrency::Standing::MovedAtItsTurn:
        break;
    }
    return AheadVerdict::Skip;
}

// Files an earlier run was writing when it was stopped hard; only the folders this pass writes.
void UpdateEngine::removeLeftovers(const Pass& pass) const {
    std::set<fs::path> folders{m_programFolder, pass.targetFolder};
    std::set<std::string> names;
    for (const FileEntry& entry : m_fileList) {
        if (unsafeEntryName(entry.Name))
            continue;
        const fs::path target = entryPath(pass.targetFolder, entry.Name);
        names.insert(target.filename().string());
        folders.insert(target.parent_path());
    }
    removeLeftoverTemporaries(folders, names);
}

bool UpdateEngine::IsFileCurrent(const FileEntry& entry, const fs::path& folder) {
    return m_currency.isCurrent(entry, folder);
}

bool UpdateEngine::DownloadFile(const FileEntry& entry, const std::string& base, const fs::path& folder) {
    const Digest* signedDigest = nullptr;
    if (m_verifier && m_signedDigests.size() == m_fileList.size() && !m_fileList.empty() &&
        &entry >= m_fileList.data() && &entry < m_fileList.data() + m_fileList.size())
        signedDigest = &m_signedDigests[static_cast<std::size_t>(&entry - m_fileList.data())];
    const FileList one{entry};
    ParallelFetcher::Plan plan;
    plan.entries = &one;
    plan.base = base;
    plan.folder = folder;
    if (m_verifier)
        plan.observer = [this](const FileEntry& fetched) { return m_received.observe(fetched); };
    FolderSyncs syncs;
    ParallelFetcher fetcher(m_transfer, std::move(plan), 1);
    return installEntry(one.front(), 0, folder, fetcher, syncs, signedDigest);
}

bool UpdateEngine::installEntry(const FileEntry& entry, std::size_t index, const fs::path& folder,
                                ParallelFetcher& fetcher, FolderSyncs& syncs, const Digest* signedDigest) {
    try {
        if (auto reason = unsafeEntryName(entry.Name))
            throw RuntimeError("DownloadFile " + printableName(entry.Name) + ": " + *reason);
        if (m_verifier && signedDigest == nullptr)
            throw RuntimeError("DownloadFile " + printableName(entry.Name) +
                               ": the entry has no signed digest, so nothing of it may be installed");
        FetchedEntry fetched = fetcher.take(index);
        // After Quit nothing more is installed, even a file that had already arrived.
        if (fetched.result == FetchedEntry::Result::Ready && m_transfer.cancelled())
            throw RuntimeError("DownloadFile " + printableName(entry.Name) + ": cancelled");
        if (fetched.result == FetchedEntry::Result::Failed)
            throw RuntimeError(fetched.reason);
        if (fetched.result == FetchedEntry::Result::Refused) {
            fetcher.holdLookahead();
            return false;
        }
        // The container's bytes were hashed as they arrived; one that differs from the signed
        // digest counts as a failed download, and its unpacked file is dropped unrenamed.
        if (signedDigest != nullptr && m_received.take(entry) != *signedDigest) {
            fetcher.holdLookahead();
            return false;
        }
        fetched.install->commit();
        syncs.add(entryPath(folder, entry.Name).parent_path());
        return true;
    } catch (const std::exception&) {
        fetcher.holdLookahead();
        m_window.showMessage(
            {"Error_DownloadFile on file " + entry.Name, "", MessageButtons::Ok, MessageIcon::None});
        return false;
    }
}

} // namespace patchmere
