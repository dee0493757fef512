#pragma once

#include "support/WindowInterface.h"
#include "support/clsCompression.h"
#include "update/FileCurrency.h"
#include "update/FileEntry.h"
#include "update/HttpTransfer.h"

#include <filesystem>
#include <string>

namespace patchmere {

/// The two update passes with their currency check and per-file install. Talks to the player only
/// through the window; ends the program through WindowInterface::endProgram().
class UpdateEngine {
public:
    /// updateHost is "host" or "host:port"; the primary files live at http://<updateHost>/update/.
    UpdateEngine(WindowInterface& window, HttpTransfer& transfer, clsCompression& compressor,
                 std::filesystem::path programFolder, std::string updateHost);

    /// Brings the program folder up to date against MASTER1.DAT. False when the player chose to go
    /// on without it; ends the program (ProgramEnd) when the player or a second failure says so.
    bool UpdatePrimaryFiles();
    /// Brings <program folder>/<ServerName>.files up to date against <UpdateBase>MASTER2.DAT.
    /// Returns early when the player chose to go on without it; may end the program (ProgramEnd).
    void UpdateSecondaryFiles(const std::string& ServerName, const std::string& UpdateBase);

    /// True when <folder>/<entry.Name> exists with the entry's size and time to the minute; first
    /// moves a copy left in the program folder into folder, unless the primary manifest lists it or
    /// the launcher needs it there. Shows nothing; an error while checking returns the result
    /// reached so far (true when the move fails).
    bool IsFileCurrent(const FileEntry& entry, const std::filesystem::path& folder);
    /// Fetches <base><Name>.zlib and installs it into folder, replacing the old file only once the
    /// new one is complete. 1 on success, 0 on failure: silently on a size mismatch or a corrupt
    /// stream, after an "Error_DownloadFile on file " box on any run-time error.
    int DownloadFile(const FileEntry& entry, const std::string& base, const std::filesystem::path& folder);

    const FileList& fileList() const { return m_fileList; }

private:
    struct Pass;
    bool runPass(const Pass& pass);

    WindowInterface& m_window;
    HttpTransfer& m_transfer;
    clsCompression& m_compressor;
    std::filesystem::path m_programFolder;
    std::string m_updateHost;
    FileList m_fileList;
    FileCurrency m_currency;
};

} // namespace patchmere
