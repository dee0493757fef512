#include "update/UpdateEngine.h"

#include "delta/DeltaThreshold.h"
#include "signing/SiteName.h"
#include "support/AnsiName.h"
#include "support/AsciiCase.h"
#include "support/NativeFile.h"
#include "support/ReplacementFile.h"
#include "support/TemporaryName.h"
#include "support/RunLog.h"
#include "support/RuntimeError.h"
#include "support/TerminalText.h"
#include "support/UrlCredentials.h"
#include "support/modFileTime.h"
#include "update/DurableWrites.h"
#include "update/EntryDownloads.h"
#include "update/EntryName.h"
#include "update/LeftoverFiles.h"
#include "update/Manifest.h"
#include "update/SignedBody.h"
#include "update/StagedFile.h"
#include "update/UpdateHost.h"
#include "update/ServerFolder.h"

#include <algorithm>
#include <exception>
#include <map>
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
    /// The site its signature must name: the primary site, or the chosen server's name.
    std::string site;

    /// How the pass is named in the run's log.
    std::string logName() const { return secondary ? "secondary pass (" + serverName + ")" : "primary pass"; }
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
                    "", std::string(primarySite)});
}

PassOutcome UpdateEngine::UpdateSecondaryFiles(const std::string& ServerName, const std::string& UpdateBase) {
    const std::string base = normalisedUpdateBase(UpdateBase);
    return runPass({true, entryUrl(base, "MASTER2.DAT"), m_programFolder / "MASTER2.DAT", base, {},
                    "Getting secondary file info...", "Checking files...", "Update Complete", ServerName,
                    ServerName});
}

PassOutcome UpdateEngine::runPass(Pass pass) {
    try {
        m_updatedInPass = 0;
        runLog(pass.logName() + ": started, manifest " + urlWithoutCredentials(pass.manifestUrl));
        m_window.setProgress(0);
        m_window.setStatus(pass.firstStatus);
        if (pass.secondary)
            pass.targetFolder = serverFilesFolder(m_programFolder, pass.serverName);

        m_transfer.URL = pass.manifestUrl;
        const auto body = m_transfer.OpenURL(maxManifestBytes);
        if (body.size() < 2) {
            const std::string problem = pass.logName() + ": failed, the manifest is " +
                                        (body.empty() ? "empty" : "one byte long") + "; ";
            if (m_window.showMessage(noManifestBox) == MessageAnswer::Yes) {
                runLog(problem + "the player goes on without the pass");
                return PassOutcome::Skipped;
            }
            runLog(problem + "the program ends");
            m_window.endProgram();
        }
        // A manifest that fails its signature is never stored: it counts as one that could not
        // be fetched, and the error goes to the "Last Chance..." prompt below.
        SignatureDocument signature;
        m_signedDigests.clear();
        m_signedIndexTops.clear();
        if (m_verifier)
            signature = acceptSignedBody(m_transfer, *m_verifier, pass.manifestUrl, pass.site,
                                         pass.storedManifest.filename().string(), body);
        std::vector<Digest>& signedDigests = signature.containers;
        // Fetched again at every pass before it is read, so a copy lost in a power cut costs nothing.
        writeFileAtomically(pass.storedManifest, body, ReplacementFile::Durability::RenameOnly);
        m_window.setProgress(5);
        m_window.setProgress(10);

        m_window.setStatus(pass.loadingStatus);
        m_fileList = loadManifest(pass.storedManifest);
        if (m_verifier && signedDigests.size() != m_fileList.size())
            throw RuntimeError("Loading " + pass.storedManifest.string() + ": its signature lists " +
                               std::to_string(signedDigests.size()) + " containers, the manifest " +
                               std::to_string(m_fileList.size()) + " entries");
        m_signedDigests = std::move(signedDigests);
        m_signedIndexTops = std::move(signature.indexTops);
        if (!pass.secondary)
            m_currency.keepInProgramFolder(m_fileList);

        removeLeftovers(pass);
        {
            // Transfers and their files end with the entries, however the pass leaves them.
            EntryDownloads downloads(m_transfer,
                                     {&m_fileList, pass.downloadBase, pass.targetFolder,
                                      [this, &pass](const FileEntry& entry) {
                                          return worthFetchingAhead(entry, pass.targetFolder);
                                      },
                                      m_verifier != nullptr,
                                      [this](std::size_t index) { return deltaSigningOf(index); }},
                                     m_parallel);
            m_renamedInPass = false;
            const PassOutcome outcome = runEntries(pass, downloads);
            // The renames of the pass, as one flush rather than one a file.
            if (m_renamedInPass)
                makeRenamesDurable({m_programFolder, pass.targetFolder});
            if (outcome == PassOutcome::Skipped)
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
        runLog(pass.logName() + ": complete, " +
               (m_updatedInPass == 0 ? std::string("nothing to update")
                                     : std::to_string(m_updatedInPass) + " of " + std::to_string(m_fileList.size()) +
                                           " files updated"));
        return PassOutcome::Completed;
    } catch (const std::exception& error) {
        m_window.reportError(error.what());
        const std::string problem = pass.logName() + ": failed, " + error.what() + "; ";
        if (m_window.showMessage(lastChanceBox) == MessageAnswer::Yes) {
            runLog(problem + "the player goes on without " +
                   (m_updatedInPass == 0 ? std::string("the pass") : "the rest of the pass"));
            return PassOutcome::Skipped;
        }
        runLog(problem + "the program ends");
        m_window.endProgram();
    }
}

PassOutcome UpdateEngine::runEntries(const Pass& pass, EntryDownloads& downloads) {
    // The bar's value is a 32-bit float that grows by the integer part of 90 / Count per entry.
    float progress = 10.0f;
    const auto step = static_cast<float>(90 / m_fileList.size());
    for (std::size_t index = 0; index < m_fileList.size(); ++index) {
        const FileEntry& entry = m_fileList[index];
        const Digest* signedDigest = m_verifier ? &m_signedDigests[index] : nullptr;
        m_window.setStatus("Checking " + entry.Name + " . . .");
        bool current = IsFileCurrent(entry, pass.targetFolder);
        if (current && m_repair)
            current = downloads.contentMatches(index, signedDigest);
        if (current && m_partialsLeft.contains(entry.Name))
            removePartialFiles(entryPath(pass.targetFolder, entry.Name));
        if (!current) {
            m_window.setStatus("Updating " + entry.Name + " . . .");
            if (!installAtTurn(pass.logName(), downloads, index, entry, signedDigest)) {
                const MessageAnswer answer = m_window.showMessage(fileDownloadErrorBox);
                const std::string name = pass.logName() + ": " + entry.Name;
                if (pass.secondary && answer != MessageAnswer::Retry) {
                    runLog(name + ": the player does not retry; the program ends");
                    m_window.endProgram();
                }
                // The primary pass retries whatever the answer. Transfers already running ahead
                // are judged by the new time-out too.
                runLog(name + ": retried" + (answer == MessageAnswer::Retry ? "" : " whatever the player answered") +
                       ", with a time-out of " + std::to_string(retryTimeoutSeconds) + " s from now on");
                m_transfer.setRequestTimeout(retryTimeoutSeconds);
                if (!installAtTurn(pass.logName(), downloads, index, entry, signedDigest)) {
                    m_window.showMessage(fatalErrorBox);
                    if (!pass.secondary) {
                        runLog(name + ": failed again; the program ends");
                        m_window.endProgram();
                    }
                    if (m_window.showMessage(lastChanceBox) == MessageAnswer::Yes) {
                        runLog(name + ": failed again; the player goes on without the rest of the pass");
                        return PassOutcome::Skipped;
                    }
                    runLog(name + ": failed again; the program ends");
                    m_window.endProgram();
                }
            }
            ++m_updatedInPass;
        }
        progress += step;
        m_window.setProgress(static_cast<int>(progress));
    }
    return PassOutcome::Completed;
}

void UpdateEngine::setParallelDownloads(unsigned parallel) {
    m_parallel = std::clamp(parallel, 1u, 16u);
}

// Only an entry whose download can change nothing visible before its turn is fetched ahead: a
// copy left in the program folder is moved first, at its turn. A file whose folder is still
// missing waits in the nearest folder that exists until its turn creates the rest.
bool UpdateEngine::worthFetchingAhead(const FileEntry& entry, const fs::path& folder) const {
    if (unsafeEntryName(entry.Name))
        return false;
    switch (m_currency.standingAhead(entry, folder)) {
    case FileCurrency::Standing::Outdated:
    case FileCurrency::Standing::FolderMissing:
        return true;
    case FileCurrency::Standing::Current:
    case FileCurrency::Standing::MovedAtItsTurn:
        break;
    }
    return false;
}

std::optional<DeltaSigning> UpdateEngine::deltaSigningOf(std::size_t index) const {
    if (!m_verifier)
        return DeltaSigning{};
    // A signed site's index is used only when the signature names its top.
    if (index < m_signedIndexTops.size() && m_signedIndexTops[index])
        return DeltaSigning{true, m_signedIndexTops[index]};
    return std::nullopt;
}

void UpdateEngine::removePartialFiles(const fs::path& target) {
    for (const bool previous : {false, true}) {
        if (const auto partial = partialFileOf(target, previous)) {
            std::error_code ignored;
            fs::remove(*partial, ignored);
        }
    }
}

// Files an earlier run was writing when it was stopped hard, anywhere in the pass's own folder,
// also in folders the manifest no longer lists; the secondary pass also looks at the top of the
// program folder, where its manifest is stored. Partial files of listed entries stay for their next
// attempt.
void UpdateEngine::removeLeftovers(const Pass& pass) {
    m_partialsLeft.clear();
    // A server's folder is cleaned by that server's pass: the primary pass keeps out of it unless it
    // lists files there itself.
    const auto entersTopFolder = [this, &pass](const fs::path& name) {
        const auto bytes = ansiName::fromPath(name);
        return pass.secondary || !bytes || !mayBeServerFilesFolder(*bytes) || listsInside(*bytes);
    };
    std::vector<fs::path> found = findLeftoverTemporaries({pass.targetFolder, true, entersTopFolder});
    if (pass.secondary) {
        const auto stored = findLeftoverTemporaries({m_programFolder, false, {}});
        found.insert(found.end(), stored.begin(), stored.end());
    }
    if (found.empty())
        return;
    // Only with something to judge are the manifest's paths built.
    std::map<fs::path, const std::string*> listed;
    for (const FileEntry& entry : m_fileList)
        if (!unsafeEntryName(entry.Name))
            listed.emplace(entryPath(pass.targetFolder, entry.Name), &entry.Name);
    for (const fs::path& file : found) {
        // A listed file whose name looks temporary is a file like any other.
        if (listed.contains(file))
            continue;
        if (const auto target = partialTargetName(ansiName::fromPath(file.filename()).value_or(""))) {
            if (const auto entry = listed.find(file.parent_path() / ansiName::toPath(*target));
                entry != listed.end()) {
                m_partialsLeft.insert(*entry->second);
                continue;
            }
        }
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

bool UpdateEngine::listsInside(std::string_view folderName) const {
    const std::string folder = upperAscii(folderName);
    return std::any_of(m_fileList.begin(), m_fileList.end(), [&folder](const FileEntry& entry) {
        const std::string_view name = entry.Name;
        return name.size() > folder.size() && (name[folder.size()] == '\\' || name[folder.size()] == '/') &&
               upperAscii(name.substr(0, folder.size())) == folder;
    });
}

bool UpdateEngine::IsFileCurrent(const FileEntry& entry, const fs::path& folder) {
    return m_currency.isCurrent(entry, folder);
}

bool UpdateEngine::DownloadFile(const FileEntry& entry, const std::string& base, const fs::path& folder) {
    // Only the entries of the running manifest have a signed digest.
    const Digest* signedDigest = nullptr;
    if (m_verifier && m_signedDigests.size() == m_fileList.size()) {
        const auto listed = std::find(m_fileList.begin(), m_fileList.end(), entry);
        if (listed != m_fileList.end())
            signedDigest = &m_signedDigests[static_cast<std::size_t>(listed - m_fileList.begin())];
    }
    const FileList one{entry};
    const std::size_t listed = static_cast<std::size_t>(std::find(m_fileList.begin(), m_fileList.end(), entry) -
                                                        m_fileList.begin());
    EntryDownloads downloads(m_transfer,
                             {&one, base, folder, {}, m_verifier != nullptr,
                              [this, listed](std::size_t) { return deltaSigningOf(listed); }},
                             1);
    const bool installed = installAtTurn("DownloadFile", downloads, 0, one.front(), signedDigest);
    if (installed)
        makeRenamesDurable({folder});
    return installed;
}

bool UpdateEngine::installAtTurn(const std::string& logName, EntryDownloads& downloads, std::size_t index,
                                 const FileEntry& entry, const Digest* signedDigest) {
    const std::optional<Failure> failure = install(downloads, index, entry, signedDigest);
    if (failure)
        runLog(logName + ": " + entry.Name + " not installed: " + failure->reason);
    if (failure && failure->kind == Failure::Kind::Error) {
        m_window.reportError(failure->reason);
        m_window.showMessage(
            {"Error_DownloadFile on file " + entry.Name, "", MessageButtons::Ok, MessageIcon::None});
    }
    return !failure;
}

std::optional<Failure> UpdateEngine::install(EntryDownloads& downloads, std::size_t index, const FileEntry& entry,
                                             const Digest* signedDigest) {
    const std::string name = terminalLine(entry.Name);
    if (auto reason = unsafeEntryName(entry.Name))
        return Failure::error("DownloadFile " + name + ": " + *reason);
    if (m_verifier && signedDigest == nullptr)
        return Failure::error("DownloadFile " + name + ": the entry has no signed digest, so nothing of it may be installed");
    Outcome<FetchedContainer> fetched = downloads.take(index);
    if (!fetched)
        return fetched.failure();
    // After Quit nothing more is installed, even a file that had already arrived.
    if (m_transfer.cancelled())
        return Failure::error("DownloadFile " + name + ": cancelled");
    // The container's bytes were hashed as they arrived; one that differs from the signed digest
    // counts as a failed download, and its file is dropped unrenamed.
    // A file assembled from chunks was checked against an index the signature names instead.
    if (signedDigest != nullptr && !fetched.value().fromChunks && fetched.value().digest != *signedDigest)
        return Failure::refused("DownloadFile " + name + ": the container is not the one signed for it");
    try {
        fetched.value().file->commit(ReplacementFile::Durability::RenameOnly);
        m_renamedInPass = true;
        // Only a big file's install, or an earlier one that did not finish, leaves partial files.
        if (static_cast<std::uint64_t>(std::max(entry.Size, 0)) >= smallestIndexedFile ||
            m_partialsLeft.contains(entry.Name))
            removePartialFiles(fetched.value().file->target());
    } catch (const std::exception& error) {
        return Failure::error(error.what());
    }
    return std::nullopt;
}

} // namespace patchmere
