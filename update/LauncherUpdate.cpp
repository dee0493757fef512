/*
 * Looks for a newer launcher on the update site, stages it, and later puts it in the running one's
 * place. stage() reads the description, drops an offer for another platform or one that is not
 * newer, checks the signature over the description's bytes, and only then downloads the container
 * and verifies it against that description. Success is remembered in m_staged, without which
 * switchIn() does nothing. Failures on the way become a log line and a false result, so the run
 * carries on with the launcher it has.
 */
#include "update/LauncherUpdate.h"

#include "signing/SiteName.h"
#include "support/ContainerHeader.h"
#include "support/ExecutableKind.h"
#include "support/ExecutableSwitch.h"
#include "support/PathInside.h"
#include "support/ReplacementFile.h"
#include "support/RunLog.h"
#include "support/TerminalText.h"
#include "update/InflateStream.h"
#include "update/SignedBody.h"
#include "update/UpdateHost.h"

#include <exception>
#include <system_error>
#include <utility>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// Every line carries outside bytes somewhere (a URL, a server's answer, a path): one terminal-safe
// line each.
void log(const std::string& text) {
    runLog(terminalLine("Launcher update: " + text));
}

// Links and ".." are resolved so that folders are compared by their real place; if that fails, the
// path is used as given.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path : canonical;
}

// The staged file must be a program the running launcher's system runs: a Linux launcher never
// switches in a Windows program, whatever the description claimed.
std::optional<Failure> checkKind(const fs::path& staged, const fs::path& running) {
    // If the running file's kind cannot be told, want is empty and being some kind of program is
    // enough.
    const auto want = executableKind(running);
    const auto got = executableKind(staged);
    if (!got)
        return Failure::refused("the download is not a program");
    if (want && *got != *want)
        return Failure::refused("the download is " + describeExecutableKind(*got) +
                                ", the running launcher " + describeExecutableKind(*want));
    return std::nullopt;
}

} // namespace

// Returns the reason why this launcher must not be replaced, or nothing when it may be. Both the
// executable's folder and the shared folders are resolved first, so a link into a shared folder is
// still recognised.
std::optional<std::string> selfUpdateRefusal(const LauncherIdentity& launcher) {
    if (launcher.executable.empty())
        return "the launcher's own file is not known";
    const fs::path folder = resolved(launcher.executable).parent_path();
    // Empty entries are skipped: they name no folder to compare with.
    for (const fs::path& shared : launcher.sharedFolders)
        if (!shared.empty() && isInside(folder, resolved(shared)))
            return launcher.executable.string() +
                   " is shared by every user of this computer, and never replaced";
    return std::nullopt;
}

// Applies the same refusal as staging, so nothing is deleted in places where this code would not
// stage.
void removeLauncherLeftovers(const LauncherIdentity& launcher) noexcept {
    try {
        if (selfUpdateRefusal(launcher))
            return;
        for (const fs::path& removed : removeSwitchLeftovers(launcher.executable))
            log("removed " + removed.string() + ", left by an earlier update");
    } catch (...) {
        // Only memory can fail here; the files stay for a later start.
    }
}

LauncherUpdate::LauncherUpdate(WindowInterface& window, HttpTransfer& transfer, std::string updateHost,
                               std::shared_ptr<SignatureVerifier> verifier, LauncherIdentity launcher)
    : m_window(window), m_transfer(transfer), m_updateHost(std::move(updateHost)),
      m_verifier(std::move(verifier)), m_launcher(std::move(launcher)) {}

bool LauncherUpdate::stage() {
    try {
        return stageNewer();
    } catch (const std::exception& error) {
        // Whatever went wrong, the run goes on with the running launcher.
        log(std::string("nothing staged: ") + error.what());
        return false;
    }
}

// The checks run from cheap to costly, and each one that fails ends the attempt before the next
// request is made.
bool LauncherUpdate::stageNewer() {
    if (const auto refusal = selfUpdateRefusal(m_launcher)) {
        log("not checked: " + *refusal);
        return false;
    }
    const std::string folderUrl = updateFolderUrl(m_updateHost);
    const std::string descriptionUrl = folderUrl + launcherDescriptionName(m_launcher.platform);
    log("checking " + descriptionUrl + " (this is version " + m_launcher.version.text() + ")");
    // Also leaves the raw bytes in m_descriptionBody, which the signature check below needs.
    auto description = readDescription(descriptionUrl);
    if (!description) {
        log("no launcher taken: " + description.failure().reason);
        return false;
    }
    const LauncherDescription& offered = description.value();
    const std::string version = offered.version.text();
    log("found version " + version + " for " + std::string(platformName(offered.platform)));
    if (offered.platform != m_launcher.platform) {
        log("ignored: the description is for " + std::string(platformName(offered.platform)) + ", not " +
            std::string(platformName(m_launcher.platform)));
        return false;
    }
    // An equal version stops here as well, so a launcher that is up to date downloads no
    // container, and an older offer never replaces a newer launcher.
    if (offered.version <= m_launcher.version) {
        log("ignored: version " + version + " is not newer than " + m_launcher.version.text());
        return false;
    }
    // Checks the bytes as received, not a text rebuilt from the parsed fields. They hold the
    // executable's SHA-256, so a signature over them also vouches for the program that download()
    // compares with it.
    if (auto failure = checkSignature(descriptionUrl, m_descriptionBody)) {
        log("refused version " + version + ": " + failure->reason);
        return false;
    }
    const std::string containerUrl = folderUrl + launcherContainerName(m_launcher.platform);
    log("downloading version " + version + " from " + containerUrl);
    m_window.setStatus("Downloading launcher " + version + " . . .");
    if (auto failure = download(offered, containerUrl)) {
        // Refused means that what arrived is not acceptable; the other kind covers transfers and
        // disk work that failed.
        log((failure->kind == Failure::Kind::Refused ? "refused version " : "could not stage version ") +
            version + ": " + failure->reason);
        return false;
    }
    log("verified version " + version + " (" + std::to_string(offered.size) + " bytes, SHA-256 as described" +
        (m_verifier ? ", signed" : "") + ")");
    log("staged version " + version + " as " + stagedExecutablePath(m_launcher.executable).string());
    m_window.setStatus("Launcher " + version + " starts next time");
    // Set last, so switchIn() can act only on a file that passed every check above.
    m_staged = offered.version;
    return true;
}

// Makes one attempt for each staged launcher: m_staged is cleared before the switch, so a second
// call returns false whether or not the first succeeded.
bool LauncherUpdate::switchIn() {
    if (!m_staged)
        return false;
    const fs::path staged = stagedExecutablePath(m_launcher.executable);
    const std::string version = m_staged->text();
    m_staged.reset();
    try {
        switchExecutable(m_launcher.executable, staged);
    } catch (const std::exception& error) {
        log("version " + version + " not switched in, the running launcher stays: " + error.what());
        // An error while looking for the launcher reads as "not there", so in doubt the staged
        // file is kept.
        std::error_code ignored;
        // Never the last whole launcher: should the launcher's name be empty, the new one stays for
        // whoever puts a program back there.
        if (fs::exists(m_launcher.executable, ignored))
            fs::remove(staged, ignored);
        return false;
    }
    try {
        std::error_code ignored;
        const fs::path retired = retiredExecutablePath(m_launcher.executable);
        log("switched in version " + version + " as " + m_launcher.executable.string() +
            "; it runs from the next start" +
            (fs::exists(retired, ignored) ? ", which removes the old copy " + retired.string() : ""));
    } catch (const std::exception&) {
        // Only the log line failed; the switch is done.
    }
    return true;
}

Outcome<LauncherDescription> LauncherUpdate::readDescription(const std::string& url) {
    try {
        m_transfer.URL = url;
        m_descriptionBody = m_transfer.OpenURL(maxLauncherDescriptionBytes);
        return parseLauncherDescription(m_descriptionBody);
    } catch (const std::exception& error) {
        return Failure::error(url + ": " + error.what());
    }
}

std::optional<Failure> LauncherUpdate::checkSignature(const std::string& url,
                                                      const std::vector<std::uint8_t>& body) {
    // Without a verifier no signature is fetched, and the description is accepted as it came.
    if (!m_verifier)
        return std::nullopt;
    // A keyed launcher never takes an unsigned launcher: a missing signature fails like a wrong one.
    try {
        // The channel is part of the primary site.
        acceptSignedBody(m_transfer, *m_verifier, url, std::string(primarySite),
                         launcherDescriptionName(m_launcher.platform), body);
        return std::nullopt;
    } catch (const std::exception& error) {
        // A signature that could not be fetched ends here too, and counts as a refusal rather than
        // an error.
        return Failure::refused(error.what());
    }
}

// Inflates the container into a temporary file while hashing it, and commits that file as the
// staged launcher only after the length, digest and program kind all match.
std::optional<Failure> LauncherUpdate::download(const LauncherDescription& description,
                                                const std::string& url) {
    try {
        // The signature check works with the same transfer object, so the address is set anew
        // before this retrieval.
        m_transfer.URL = url;
        // The stated size is also the limit: a longer body fails inside OpenURL, and a shorter one
        // is caught by the comparison below.
        const auto body = m_transfer.OpenURL(static_cast<std::size_t>(description.packedSize));
        if (body.size() != static_cast<std::size_t>(description.packedSize))
            return Failure::refused(url + ": the container has " + std::to_string(body.size()) +
                                    " bytes, not " + std::to_string(description.packedSize));
        // The length must be tested first, because the fixed-size span needs that many bytes to
        // exist. "<=" also turns away a container that is all header and no stream.
        if (body.size() <= ContainerHeader::Size ||
            ContainerHeader::decode(std::span<const std::uint8_t, ContainerHeader::Size>(
                body.data(), ContainerHeader::Size)) != description.size)
            return Failure::refused(url + ": the container's header does not state " +
                                    std::to_string(description.size) + " bytes");

        ReplacementFile output(stagedExecutablePath(m_launcher.executable), "Staging the new launcher");
        InflateStream stream;
        Sha256 hash;
        const auto limit = static_cast<std::uint64_t>(description.size);
        const auto failure = stream.feed(std::span(body).subspan(ContainerHeader::Size),
                                         [&](std::span<const std::uint8_t> piece) -> std::optional<Failure> {
                                             // The count includes the current piece, so a piece
                                             // that goes past the limit is never written. With a
                                             // limit of 200000, a first piece of 131072 bytes
                                             // passes; a second one of that size makes 262144 and
                                             // stops the inflating.
                                             if (stream.inflated() > limit)
                                                 return Failure::refused("it inflates past " +
                                                                         std::to_string(limit) + " bytes");
                                             // The hash takes the very bytes that go into the
                                             // file, so the file need not be read back to compare
                                             // digests.
                                             hash.update(piece);
                                             output.write(piece.data(), piece.size());
                                             return std::nullopt;
                                         });
        if (failure)
            return Failure::refused(url + ": " + failure->reason);
        // ended() catches a container whose stream is cut short, and the length catches one that
        // ends properly but too early.
        if (!stream.ended() || stream.inflated() != limit)
            return Failure::refused(url + ": the container does not inflate to exactly " +
                                    std::to_string(limit) + " bytes");
        if (hash.finish() != description.sha256)
            return Failure::refused(url + ": the launcher's SHA-256 is not the one its description states");
        // Closed before it is read again: Windows would refuse a second opening of a file being written.
        output.makeDurable();
        // Looks at the temporary file, so a program of the wrong kind never gets the staged name.
        if (auto wrongKind = checkKind(output.temporaryPath(), m_launcher.executable))
            return Failure::refused(url + ": " + wrongKind->reason);
#ifndef _WIN32
        // The new launcher runs like the old one: the same permission bits, executable ones included.
        // (Windows has no such bits, and a read-only attribute copied along would only keep the old
        // copy from being removed after the next switch.)
        fs::permissions(output.temporaryPath(), fs::status(m_launcher.executable).permissions());
#endif
        // Stays the last step: whatever can refuse or throw, the permission change included, has
        // to come before the file takes its staged name.
        output.commit();
        return std::nullopt;
    } catch (const std::exception& error) {
        // Exceptions from the transfer, the file or the permissions arrive here and are logged as
        // "could not stage".
        return Failure::error(error.what());
    }
}

} // namespace patchmere
