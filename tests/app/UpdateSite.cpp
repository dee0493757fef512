/*
 * Builds the files of an update site in one temporary folder, which the server is given as its
 * root. Each file is written to a staging folder, packed from there into the site, and described
 * by an entry; the manifest comes last because it needs the packed sizes.
 */
#include "UpdateSite.h"

#include "support/clsCompression.h"
#include "support/modFileTime.h"
#include "update/Manifest.h"

#include <filesystem>
#include <stdexcept>

namespace patchmere::apptest {

namespace fs = std::filesystem;

UpdateSite::UpdateSite() : m_server(m_root.path()) {}

void UpdateSite::publishServerList(const std::string& text) {
    testkit::writeFile(m_root / "update/connect.ini", text);
}

void UpdateSite::publish(const std::string& urlFolder, const std::string& manifestName, const Files& files) {
    // The leading slash is dropped, since joining an absolute path would replace the root:
    // "/main/" becomes "main/".
    const fs::path folder = m_root.path() / urlFolder.substr(1);
    fs::create_directories(folder);
    clsCompression compressor;
    FileList entries;
    for (const auto& [name, content] : files) {
        const fs::path source = m_staging / name;
        testkit::writeFile(source, content);
        const fs::path packed = folder / (name + ".zlib");
        if (compressor.CompressFile(source, packed, 9) != 0)
            throw std::runtime_error("cannot pack " + name);
        FileEntry entry;
        entry.Name = name;
        entry.Size = static_cast<std::int32_t>(content.size());
        entry.CompressedSize = static_cast<std::int32_t>(fs::file_size(packed));
        // The stamp comes from the unpacked source, not from the container.
        entry.Stamp = modFileTime::ReadFileTime(source, modFileTime::LastWriteTime);
        entries.push_back(entry);
    }
    writeManifest(folder / manifestName, entries);
}

} // namespace patchmere::apptest
