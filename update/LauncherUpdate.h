#pragma once

#include "signing/SignatureVerifier.h"
#include "support/WindowInterface.h"
#include "update/HttpTransfer.h"
#include "update/LauncherDescription.h"
#include "update/LauncherVersion.h"
#include "update/Outcome.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace patchmere {

/// The running launcher as its own update sees it.
struct LauncherIdentity {
    /// The file it was started from; a new version is staged beside it and takes its name.
    std::filesystem::path executable;
    /// Its version: only a newer one is ever taken.
    LauncherVersion version;
    /// The channel it reads.
    LauncherPlatform platform = thisPlatform();
    /// Folders whose launcher every user of the computer shares (the Debian package's
    /// /usr/lib/patchmere): a launcher there never writes a file of its own update.
    std::vector<std::filesystem::path> sharedFolders;
};

/// Why the launcher must not update itself (it is a shared copy, or its file is not known), or nothing.
std::optional<std::string> selfUpdateRefusal(const LauncherIdentity& launcher);

/// At start: removes what an earlier update left beside the launcher (the old program a switch
/// renamed aside, a staged one never switched in), each removal reported to the run's log. A file
/// that cannot be removed yet stays for a later start. Never throws.
void removeLauncherLeftovers(const LauncherIdentity& launcher) noexcept;

/// The launcher's update of itself from the update site's launcher channel: stage() after the
/// primary pass downloads and verifies a newer launcher beside the running one, switchIn() at the
/// end of the run puts it at the launcher's name for the next start. The player sees no box: every
/// step, and every reason a step did not happen, goes to the run's log, and any failure leaves
/// the running launcher in place and the run going on.
class LauncherUpdate {
public:
    /// updateHost as for UpdateEngine. With a verifier, only a description signed by its key (and
    /// not older than one already accepted) is taken; without one the sizes and the SHA-256 the
    /// description states are checked.
    LauncherUpdate(WindowInterface& window, HttpTransfer& transfer, std::string updateHost,
                   std::shared_ptr<SignatureVerifier> verifier, LauncherIdentity launcher);

    /// Reads the channel's description of this platform's launcher (one request; nothing more when
    /// there is none or it offers no newer version), then downloads its container and installs the
    /// executable as stagedExecutablePath(), once its size, SHA-256 and kind of program (the
    /// running launcher's) hold. True when a new launcher waits for switchIn(). Never throws but
    /// for memory.
    bool stage();

    /// Switches the staged launcher in (switchExecutable), for the next start. True when it did.
    /// Never throws but for memory; on failure the staged file is removed.
    bool switchIn();

    /// The version stage() staged and switchIn() has yet to switch in.
    const std::optional<LauncherVersion>& staged() const { return m_staged; }

private:
    bool stageNewer();
    Outcome<LauncherDescription> readDescription(const std::string& url);
    std::optional<Failure> checkSignature(const std::string& url, const std::vector<std::uint8_t>& body);
    std::optional<Failure> download(const LauncherDescription& description, const std::string& url);

    WindowInterface& m_window;
    HttpTransfer& m_transfer;
    std::string m_updateHost;
    std::shared_ptr<SignatureVerifier> m_verifier;
    LauncherIdentity m_launcher;
    std::vector<std::uint8_t> m_descriptionBody;
    std::optional<LauncherVersion> m_staged;
};

} // namespace patchmere
