/*
 * Runs one update pass that brings a local folder up to date from a published site, for either the
 * primary manifest or a server's. The options are checked first, then the folders are created,
 * then a signature verifier is built if a public key was given, and last the engine does the
 * transfer. Unusable options and folders that cannot be made raise RuntimeError, while a pass that
 * ends without completing is reported as false.
 */
#include "tools/publish/SiteSync.h"

#include "signing/SequenceFile.h"
#include "signing/SignatureVerifier.h"
#include "support/AnsiName.h"
#include "support/AsciiCase.h"
#include "support/PathInside.h"
#include "support/RuntimeError.h"
#include "support/UserStateFolder.h"
#include "support/clsCompression.h"
#include "update/EntryName.h"
#include "update/HttpTransfer.h"
#include "update/ServerFolder.h"
#include "update/UpdateEngine.h"

#include <algorithm>
#include <memory>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// The primary pass builds its addresses from the update host, so the URL must be exactly that
// host's /update/ folder; anything else would silently read another place.
std::string primaryHost(const std::string& url) {
    // The upper-case copy serves only to recognise the scheme in any case; host and path are cut
    // from the original, so their spelling is kept.
    const std::string upper = upperAscii(url);
    const bool tls = upper.starts_with("HTTPS://");
    if (!tls && !upper.starts_with("HTTP://"))
        throw RuntimeError("sync: MASTER1.DAT is read over http:// or https://; \"" + url +
                           "\" cannot be used");
    const std::string scheme = tls ? "https://" : "http://";
    const std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    // These characters would let user info, a query or a fragment pass as part of the host. A port
    // is allowed: "example.com:8080" goes through.
    if (host.empty() || host.find_first_of("@?#\\ ") != std::string::npos)
        throw RuntimeError("sync: \"" + url + "\" names no usable host");
    if (path != "/update/" && path != "/update")
        throw RuntimeError(
            "sync: the primary pass reads <scheme>://<host>/update/MASTER1.DAT, so the URL must be " +
            scheme + host + "/update/, not \"" + url + "\"");
    // A bare host is the launcher's plain-http form; https keeps its scheme.
    return tls ? scheme + host : host;
}

} // namespace

fs::path defaultPublicationNumbersFile() {
    if (const auto folder = userStateFolder())
        return *folder / "publication-numbers";
    throw RuntimeError("sync: no place for the publication numbers (no user folder in the environment): "
                       "choose a file with --numbers");
}

namespace {

// Outside the folder the pass updates: a served entry of the same name must never be able to
// replace the numbers that keep older publications out.
fs::path publicationNumbersFile(const SyncOptions& options) {
    // The default is worked out only when no file was chosen, so a missing user folder does no
    // harm once --numbers is given.
    const fs::path file =
        fs::absolute(options.numbersFile.empty() ? defaultPublicationNumbersFile() : options.numbersFile);
    // weakly_canonical resolves links in the part of the path that exists and accepts a file not
    // yet created, so a link leading into the updated folder is caught too. The test comes before
    // the folder is created, so a refused choice leaves nothing behind.
    if (isInside(fs::weakly_canonical(file), fs::weakly_canonical(fs::absolute(options.folder))))
        throw RuntimeError("sync: the publication numbers \"" + file.string() + "\" would lie inside \"" +
                           options.folder.string() + "\", which the pass updates: choose another file with --numbers");
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        throw RuntimeError("sync: cannot create the folder of the publication numbers \"" +
                           file.parent_path().string() + "\": " + error.message());
    return file;
}

} // namespace

bool syncSite(const SyncOptions& options, ConsoleWindow& window) {
    const bool primary = options.manifestName == "MASTER1.DAT";
    if (!primary && options.manifestName != "MASTER2.DAT")
        throw RuntimeError("sync: the manifest must be MASTER1.DAT or MASTER2.DAT, not \"" +
                           options.manifestName + "\"");
    // Each pass fills one of these: the primary pass needs the host, and the secondary pass needs
    // the files folder and hands its URL to the engine later.
    std::string host;
    fs::path filesFolder;
    if (primary) {
        host = primaryHost(options.url);
    } else {
        try {
            filesFolder = serverFilesFolder(options.folder, options.serverName);
        } catch (const RuntimeError& error) {
            throw RuntimeError(std::string("sync: ") + error.what());
        }
        const std::string upper = upperAscii(options.url);
        if (!upper.starts_with("HTTP://") && !upper.starts_with("HTTPS://"))
            throw RuntimeError("sync: \"" + options.url + "\" is not an http:// or https:// URL");
    }

    std::error_code error;
    fs::create_directories(options.folder, error);
    // Skipped after a failure, because a second call would overwrite the first error code and hide
    // the cause.
    if (!primary && !error)
        fs::create_directory(filesFolder, error);
    if (error)
        throw RuntimeError("sync: cannot create the folder \"" + options.folder.string() +
                           "\": " + error.message());

    // Without a public key this stays null, and no publication numbers file is looked for or
    // needed.
    std::shared_ptr<SignatureVerifier> verifier;
    if (options.publicKey)
        verifier = std::make_shared<SignatureVerifier>(
            *options.publicKey, std::make_shared<SequenceFile>(publicationNumbersFile(options)));
    HttpTransfer transfer;
    UpdateEngine engine(window, transfer, options.folder, host, verifier);
    // Zero leaves the engine's own number of parallel downloads in place.
    if (options.jobs != 0)
        engine.setParallelDownloads(options.jobs);
    engine.setRepair(options.repair);
    const PassOutcome outcome =
        primary ? engine.UpdatePrimaryFiles() : engine.UpdateSecondaryFiles(options.serverName, options.url);
    return outcome == PassOutcome::Completed;
}

} // namespace patchmere
