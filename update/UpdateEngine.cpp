#include "update/UpdateEngine.h"

#include "support/RuntimeError.h"
#include "support/modFileTime.h"
#include "update/AtomicFile.h"
#include "update/EntryName.h"
#include "update/Manifest.h"

#include <zlib.h>

#include <exception>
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
    fs::path targetFolder;
    std::string firstStatus;
    std::string loadingStatus;
    std::string finalStatus;
    std::string serverName;
};

UpdateEngine::UpdateEngine(WindowInterface& window, HttpTransfer& transfer, clsCompression& compressor,
                           fs::path programFolder, std::string updateHost)
    : m_window(window), m_transfer(transfer), m_compressor(compressor),
      m_programFolder(std::move(programFolder)), m_updateHost(std::move(updateHost)),
      m_currency(m_programFolder) {}

bool UpdateEngine::UpdatePrimaryFiles() {
    const std::string base = "http://" + m_updateHost + "/update/";
    return runPass({false, base + "MASTER1.DAT", m_programFolder / "MASTER1.DAT", base, m_programFolder,
                    "Getting primary file info...", "Checking primary files...", "Primary Update Complete",
                    ""});
}

void UpdateEngine::UpdateSecondaryFiles(const std::string& ServerName, const std::string& UpdateBase) {
    const std::string base = normaliseBase(UpdateBase);
    runPass({true, base + "MASTER2.DAT", m_programFolder / "MASTER2.DAT", base,
             m_programFolder / (ServerName + ".files"), "Getting secondary file info...", "Checking files...",
             "Update Complete", ServerName});
}

bool UpdateEngine::runPass(const Pass& pass) {
    try {
        m_window.setProgress(0);
        m_window.setStatus(pass.firstStatus);
        // The server's name comes from connect.ini; it names one folder beside the program, no deeper.
        if (pass.secondary && pass.serverName.find_first_of(std::string("/\0", 2)) != std::string::npos)
            throw RuntimeError("UpdateSecondaryFiles: the server name \"" + printableName(pass.serverName) +
                               "\" would put its files folder outside the program folder");

        m_transfer.URL = pass.manifestUrl;
        const auto body = m_transfer.OpenURL(maxManifestBytes, OverLimit::Fail);
        if (body.size() < 2) {
            if (m_window.showMessage(noManifestBox) == MessageAnswer::Yes)
                return false;
            m_window.endProgram();
        }
        writeFileAtomically(pass.storedManifest, body);
        m_window.setProgress(5);
        m_window.setProgress(10);

        m_window.setStatus(pass.loadingStatus);
        m_fileList = loadManifest(pass.storedManifest);
        if (!pass.secondary)
            m_currency.keepInProgramFolder(m_fileList);

        // The bar's value is a 32-bit float that grows by the integer part of 90 / Count per entry.
        float progress = 10.0f;
        const auto step = static_cast<float>(90 / m_fileList.size());
        for (const FileEntry& entry : m_fileList) {
            m_window.setStatus("Checking " + entry.Name + " . . .");
            if (!IsFileCurrent(entry, pass.targetFolder)) {
                m_window.setStatus("Updating " + entry.Name + " . . .");
                if (DownloadFile(entry, pass.downloadBase, pass.targetFolder) == 0) {
                    const MessageAnswer answer = m_window.showMessage(fileDownloadErrorBox);
                    if (pass.secondary && answer != MessageAnswer::Retry)
                        m_window.endProgram();
                    // The primary pass retries whatever the answer.
                    m_transfer.setRequestTimeout(retryTimeoutSeconds);
                    if (DownloadFile(entry, pass.downloadBase, pass.targetFolder) == 0) {
                        m_window.showMessage(fatalErrorBox);
                        if (!pass.secondary)
                            m_window.endProgram();
                        if (m_window.showMessage(lastChanceBox) == MessageAnswer::Yes)
                            return false;
                        m_window.endProgram();
                    }
                }
            }
            progress += step;
            m_window.setProgress(static_cast<int>(progress));
        }

        m_window.setProgress(100);
        m_window.setStatus(pass.finalStatus);
        if (!pass.secondary) {
            std::error_code error;
            if (!fs::remove(pass.storedManifest, error) && error)
                throw RuntimeError("UpdatePrimaryFiles: cannot delete " + pass.storedManifest.string() +
                                   ": " + error.message());
        }
        return true;
    } catch (const std::exception& error) {
        m_window.reportError(error.what());
        if (m_window.showMessage(lastChanceBox) == MessageAnswer::Yes)
            return false;
        m_window.endProgram();
    }
}

bool UpdateEngine::IsFileCurrent(const FileEntry& entry, const fs::path& folder) {
    return m_currency.isCurrent(entry, folder);
}

int UpdateEngine::DownloadFile(const FileEntry& entry, const std::string& base, const fs::path& folder) {
    fs::path unpacked;
    std::error_code ignored;
    try {
        if (auto reason = unsafeEntryName(entry.Name))
            throw RuntimeError("DownloadFile " + printableName(entry.Name) + ": " + *reason);
        const fs::path target = entryPath(folder, entry.Name);
        fs::path packed = target;
        packed += ".zlib";

        m_transfer.URL = normaliseBase(base) + encodeEntryUrl(entry.Name) + ".zlib";
        // One byte past the announced size is enough to see that the body is too long.
        const std::size_t limit =
            entry.CompressedSize > 0 ? static_cast<std::size_t>(entry.CompressedSize) + 1 : std::size_t{1};
        const auto body = m_transfer.OpenURL(limit, OverLimit::Truncate);

        createEntrySubfolders(folder, target);
        writeFileAtomically(packed, body);
        if (body.size() != static_cast<std::size_t>(entry.CompressedSize) || entry.CompressedSize < 0) {
            fs::remove(packed, ignored);
            return 0;
        }

        // Unpacked beside the target and renamed over it only when complete, so a failure keeps the
        // old file; a stream that zlib rejects counts as a size mismatch even if its length fits.
        unpacked = temporarySibling(target);
        const std::int32_t code = m_compressor.DecompressFile(packed, unpacked);
        fs::remove(packed);
        if (code != Z_OK || entry.Size < 0 ||
            fs::file_size(unpacked) != static_cast<std::uintmax_t>(entry.Size)) {
            fs::remove(unpacked, ignored);
            return 0;
        }
        if (entry.Stamp.Day != 0)
            modFileTime::WriteFileTime(unpacked, entry.Stamp, modFileTime::LastWriteTime);
        fs::rename(unpacked, target);
        return 1;
    } catch (const std::exception&) {
        if (!unpacked.empty())
            fs::remove(unpacked, ignored);
        m_window.showMessage(
            {"Error_DownloadFile on file " + entry.Name, "", MessageButtons::Ok, MessageIcon::None});
        return 0;
    }
}

} // namespace patchmere
