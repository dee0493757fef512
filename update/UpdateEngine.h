#pragma once

#include "signing/SignatureVerifier.h"
#include "support/WindowInterface.h"
#include "support/clsCompression.h"
#include "update/FileCurrency.h"
#include "update/FileEntry.h"
#include "update/EntryDownloads.h"
#include "update/HttpTransfer.h"
#include "update/Outcome.h"
#include "update/PassOutcome.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace patchmere {


/// The two update passes with their currency check and per-file install. Talks to the player only
/// through the window; ends the program through WindowInterface::endProgram().
class UpdateEngine {
public:
    /// updateHost is "host", "host:port" or either with http:// or https:// before it; the primary
    /// files live in its /update/ folder (updateFolderUrl). With a verifier, every manifest must come
    /// with a signature it accepts for the pass's site (MASTER1.DAT: primarySite; MASTER2.DAT: the
    /// server's name) and every container must match the digest signed for it; without one nothing
    /// is checked beyond the sizes.
    UpdateEngine(WindowInterface& window, HttpTransfer& transfer,
                 std::filesystem::path programFolder, std::string updateHost,
                 std::shared_ptr<SignatureVerifier> verifier = nullptr);

    /// Brings the program folder up to date against MASTER1.DAT. Skipped when the player chose to
    /// go on without it; ends the program (ProgramEnd) when the player or a second failure says so.
    PassOutcome UpdatePrimaryFiles();
    /// Brings <program folder>/<ServerName>.files up to date against <UpdateBase>MASTER2.DAT
    /// (UpdateBase as normalisedUpdateBase gives it). Skipped when the player chose to go on
    /// without it; may end the program (ProgramEnd).
    PassOutcome UpdateSecondaryFiles(const std::string& ServerName, const std::string& UpdateBase);

    /// True when <folder>/<entry.Name> exists with the entry's size and time to the minute; first
    /// moves a copy left in the program folder into folder, unless the primary manifest lists it or
    /// the launcher needs it there. Shows nothing; an error while checking returns the result
    /// reached so far (true when the move fails).
    bool IsFileCurrent(const FileEntry& entry, const std::filesystem::path& folder);
    /// Fetches <base><Name>.zlib and installs it into folder as it arrives, replacing the old file
    /// only once the new one is complete and checked; nothing else is left on disk. False on
    /// failure: silently when the body, the container's header or the inflated file does not
    /// match the entry or (with a verifier) its bytes are not the ones signed for it, after an
    /// "Error_DownloadFile on file " box on any run-time error. With a verifier, entry must be one
    /// of fileList(), the only entries that have a signed digest.
    bool DownloadFile(const FileEntry& entry, const std::string& base, const std::filesystem::path& folder);

    /// Downloads at once during a pass, 1 to 16: the entry whose turn it is and up to parallel - 1
    /// later entries already known to be outdated. Everything the window or the folder shows still
    /// happens in manifest order.
    void setParallelDownloads(unsigned parallel);
    /// A repair: every file whose size and time hold is also compared with what is published (see
    /// EntryDownloads::contentMatches), and one that differs is updated like an outdated one.
    void setRepair(bool repair) { m_repair = repair; }

    /// The default number of downloads at once.
    static constexpr unsigned defaultParallelDownloads = 8;

    const FileList& fileList() const { return m_fileList; }

private:
    struct Pass;
    PassOutcome runPass(Pass pass);
    PassOutcome runEntries(const Pass& pass, EntryDownloads& downloads);
    /// Installs entry index at its turn; a run-time error has been shown in its box when false.
    /// A failure is logged under logName (the pass).
    bool installAtTurn(const std::string& logName, EntryDownloads& downloads, std::size_t index,
                       const FileEntry& entry, const Digest* signedDigest);
    std::optional<Failure> install(EntryDownloads& downloads, std::size_t index, const FileEntry& entry,
                                   const Digest* signedDigest);
    bool worthFetchingAhead(const FileEntry& entry, const std::filesystem::path& folder) const;
    std::optional<DeltaSigning> deltaSigningOf(std::size_t index) const;
    void removeLeftovers(const Pass& pass);
    /// Whether an entry of the manifest lies in the folder of this name (its bytes, any letter case)
    /// directly in the target folder.
    bool listsInside(std::string_view folderName) const;
    static void removePartialFiles(const std::filesystem::path& target);

    WindowInterface& m_window;
    HttpTransfer& m_transfer;
    std::filesystem::path m_programFolder;
    std::string m_updateHost;
    std::shared_ptr<SignatureVerifier> m_verifier;
    FileList m_fileList;
    std::vector<Digest> m_signedDigests; ///< per entry of m_fileList, when a verifier is set
    /// Per entry of m_fileList, when a verifier is set: the signed SHA-256 of its index's top.
    std::vector<std::optional<Digest>> m_signedIndexTops;
    /// Names of the pass's entries that an unfinished install left a partial file for.
    std::set<std::string> m_partialsLeft;
    FileCurrency m_currency;
    unsigned m_parallel = defaultParallelDownloads;
    bool m_renamedInPass = false; ///< whether the pass has a rename to flush to disk
    std::size_t m_updatedInPass = 0; ///< entries the pass has installed so far, for the run's log
    bool m_repair = false;
};

} // namespace patchmere
