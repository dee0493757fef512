/*
 * Writes signature files for published files and damages files on purpose. A signature covers the
 * digests of what is on disk at that moment, so signing has to follow publishing, and a byte
 * flipped afterwards no longer matches it.
 */
#include "SignedSite.h"

#include "signing/Sha256.h"
#include "signing/SignatureDocument.h"
#include "testkit/TempDir.h"
#include "update/EntryName.h"
#include "update/Manifest.h"

#include <string>

namespace patchmere::apptest {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::writeFile;

void signPublished(const fs::path& file, const SecretKey& key, std::uint64_t sequence,
                   const std::string& siteName) {
    SignatureDocument document;
    document.fileName = file.filename().string();
    document.site = siteName;
    document.sequence = sequence;
    document.fileDigest = sha256File(file);
    if (document.fileName.starts_with("MASTER")) {
        for (const FileEntry& entry : loadManifest(file)) {
            fs::path container = entryPath(file.parent_path(), entry.Name);
            // Appends to the name, so "world.map" becomes "world.map.zlib" in the manifest's
            // folder.
            container += ".zlib";
            document.containers.push_back(sha256File(container));
        }
    }
    writeFile(file.string() + ".sig", signDocument(document, key));
}

void flipByte(const fs::path& path, std::size_t at) {
    std::string bytes = readFile(path);
    // The file must not be empty, since its length is the divisor. Flipping the same byte twice
    // restores it.
    bytes[at % bytes.size()] ^= 0x01;
    writeFile(path, bytes);
}

} // namespace patchmere::apptest
