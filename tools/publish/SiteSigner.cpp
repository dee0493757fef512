/*
 * Signs a published file into a signature beside it, and checks such a signature against what is
 * on disk. Both directions hash the file and, when it is one of the two manifests, walk the
 * manifest's entries in order and hash each listed container and the top of its chunk index, so a
 * digest's position ties it to its entry. Signing stops with an exception at the first thing it
 * cannot accept and writes last; checking gathers mismatches so that one run can report several.
 */
#include "tools/publish/SiteSigner.h"

#include "signing/SignatureDocument.h"
#include "support/AnsiName.h"
#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"
#include "tools/publish/PublishedIndex.h"
#include "update/EntryName.h"
#include "update/Manifest.h"
#include "update/ServerFolder.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// The match is exact and case-sensitive: "master1.dat" would be signed as a plain file, by its own
// digest and with no container list.
bool isManifest(const fs::path& file) {
    const std::string name = file.filename().string();
    return name == "MASTER1.DAT" || name == "MASTER2.DAT";
}

bool isServerManifest(const fs::path& file) {
    return file.filename() == "MASTER2.DAT";
}

// The suffix is appended, not swapped in, so the entry's own extension stays: "a.pak" gives
// "a.pak.zlib". Names are resolved from the manifest's folder, wherever the process runs.
fs::path containerPath(const fs::path& manifest, const std::string& name) {
    fs::path path = entryPath(manifest.parent_path(), name);
    path += ".zlib";
    return path;
}

// At most one byte past the limit is read, so a huge file is seen as too large without loading it.
std::optional<std::vector<std::uint8_t>> readSignatureFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(maxSignatureBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer still reports through gcount how much arrived; without this
    // cut the signature would end in zero bytes that are not in the file.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::vector<std::uint8_t> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw RuntimeError("Signing " + path.string() + ": cannot open the file");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw RuntimeError("Signing " + path.string() + ": cannot read the file");
    return bytes;
}

// Size is signed, and widening a negative value directly would make it enormous: -1 would become
// 18446744073709551615. It counts as 0 instead.
std::uint64_t listedSize(const FileEntry& entry) {
    return static_cast<std::uint64_t>(std::max<std::int32_t>(entry.Size, 0));
}

// The digest of the top of the index beside container, or nullopt when it has none. With entry,
// the index must describe the container and the file that entry lists.
std::optional<Digest> indexTopDigest(const fs::path& container, const FileEntry* entry = nullptr) {
    const auto top = readPublishedIndexTop(container);
    if (!top)
        return std::nullopt;
    // Signing passes the entry, so an index that does not fit its container stops it. The check
    // passes none and relies on comparing digests.
    if (entry != nullptr)
        checkIndexDescribes(top->top, container, listedSize(*entry));
    return sha256(top->bytes);
}

} // namespace

std::string defaultSiteOf(const fs::path& file) {
    if (!isServerManifest(file))
        return std::string(primarySite);
    // A bare "MASTER2.DAT" has no parent path, so the path is made absolute first. Normalising
    // then removes dot steps: "servers/A/../B/MASTER2.DAT" gives "B".
    const fs::path folder = fs::absolute(file).lexically_normal().parent_path();
    const auto name = ansiName::fromPath(folder.filename());
    // The name is empty when the manifest lies directly in a file system's root, which has no
    // folder name to use.
    if (!name || name->empty())
        throw RuntimeError("Signing " + ansiName::forMessage(file) +
                           ": its folder's name cannot be a server's name; name the site with --site");
    return *name;
}

// The general rule for site names comes first and holds for every file; the stricter server rule
// is added only for MASTER2.DAT.
std::optional<std::string> signingSiteProblem(const fs::path& file, const std::string& site) {
    if (auto problem = siteNameProblem(site))
        return problem;
    if (isServerManifest(file))
        if (auto problem = serverNameProblem(site))
            return "a server of that name has no files folder (the name " + *problem + ")";
    return std::nullopt;
}

fs::path signaturePath(const fs::path& file) {
    fs::path path = file;
    path += ".sig";
    return path;
}

SignResult signPublishedFile(const fs::path& file, const SecretKey& key, std::uint64_t now,
                             const std::string& site) {
    // Checked before any hashing, so an unusable site fails at once and leaves the earlier
    // signature untouched.
    if (const auto problem = signingSiteProblem(file, site))
        throw RuntimeError("Signing " + ansiName::forMessage(file) + " for the site \"" + site +
                           "\": " + *problem);
    SignatureDocument document;
    // The bare name is signed along with the content, so a signature copied beside another file is
    // noticed by the check.
    document.fileName = file.filename().string();
    document.site = site;
    document.fileDigest = sha256File(file);
    std::size_t indexes = 0;
    if (isManifest(file)) {
        for (const FileEntry& entry : loadManifest(file)) {
            const fs::path container = containerPath(file, entry.Name);
            document.containers.push_back(sha256File(container));
            try {
                // An entry without an index still adds an empty slot. Both lists thus grow by one
                // per entry and stay aligned with the manifest.
                document.indexTops.push_back(indexTopDigest(container, &entry));
            } catch (const RuntimeError& error) {
                throw RuntimeError("Signing " + file.string() + ": " + error.what());
            }
            indexes += document.indexTops.back() ? 1 : 0;
        }
    }
    document.sequence = now;
    const fs::path target = signaturePath(file);
    if (const auto previous = readSignatureFile(target)) {
        try {
            const auto old = openSignedDocument(*previous, key.publicKey());
            // With now at 1000, an old number of 990 gives 1000, an old 1000 gives 1001 and an old
            // 1005 gives 1006. Signing twice in one second, or after the clock was set back,
            // therefore still yields a higher number.
            if (old.sequence >= now)
                document.sequence = old.sequence + 1;
        } catch (const std::exception&) {
            // Made with another key or damaged: the clock alone sets the number.
        }
    }
    // The number must be final by here, since the signature covers the whole document.
    const std::string text = signDocument(document, key);
    writeFileAtomically(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return {target, document.sequence, site, document.containers.size(), indexes};
}

std::vector<VerifyProblem> checkPublishedSignature(const fs::path& file, const PublicKey& key,
                                                   const std::string& site) {
    const std::string signatureName = signaturePath(file).filename().string();
    const auto bytes = readSignatureFile(signaturePath(file));
    // Without a document that opens under the key there is nothing to compare, so this case and
    // the next return a single problem. Later mismatches are collected.
    if (!bytes)
        return {{signatureName, "missing: the file is not signed"}};
    SignatureDocument document;
    try {
        document = openSignedDocument(*bytes, key);
    } catch (const std::exception& error) {
        return {{signatureName, error.what()}};
    }
    std::vector<VerifyProblem> problems;
    if (document.fileName != file.filename().string())
        problems.push_back(
            {signatureName, "signs " + document.fileName + ", not " + file.filename().string()});
    if (const auto signedFor = signedSite(document); !signedFor)
        problems.push_back(
            {signatureName, "names no site (signed before signatures named one): sign it again"});
    else if (*signedFor != site)
        problems.push_back({signatureName, "is for the site \"" + *signedFor + "\", not \"" + site + "\""});
    // A published file that cannot be opened makes readWholeFile throw, so that case leaves as an
    // exception and not as a listed problem.
    if (sha256(readWholeFile(file)) != document.fileDigest)
        problems.push_back({file.filename().string(), "does not match its signature"});
    if (!isManifest(file))
        return problems;
    const FileList entries = loadManifest(file);
    // Digests are matched to entries by position alone. With 3 entries and 2 digests the loop
    // would read past the end, and one inserted entry would shift every later pair, so differing
    // counts end the check.
    if (entries.size() != document.containers.size()) {
        problems.push_back({signatureName, "lists " + std::to_string(document.containers.size()) +
                                               " containers, the manifest " +
                                               std::to_string(entries.size())});
        return problems;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const fs::path container = containerPath(file, entries[i].Name);
        std::error_code error;
        if (!fs::is_regular_file(container, error))
            continue; // the container checks already name a missing container
        if (sha256File(container) != document.containers[i])
            problems.push_back({entries[i].Name, "the container does not match its signed digest"});
        std::optional<Digest> top;
        try {
            top = indexTopDigest(container);
        } catch (const RuntimeError&) {
            continue; // the container checks already name what is wrong with the index
        }
        const auto& signedTop = document.indexTops[i];
        // An entry with neither a signed nor a present index passes. The first two branches catch
        // an index on one side only, and digests are compared when both exist.
        if (signedTop && !top)
            problems.push_back({entries[i].Name, "the signature vouches for an index, and there is none"});
        else if (!signedTop && top)
            problems.push_back({entries[i].Name, "the index is not covered by the signature"});
        else if (signedTop && *signedTop != *top)
            problems.push_back({entries[i].Name, "the index's top does not match its signed digest"});
    }
    return problems;
}

} // namespace patchmere
