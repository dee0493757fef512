/*
 * Builds both sides of an update on disk. The publishing functions write content to a temporary
 * source file, pack it into a container, delete the source and describe the result in an entry;
 * publish() gathers such entries into a manifest. UpdateSite does this below its temporary folder,
 * which its loopback server serves. placeLocal() sets up the installed side, and listFiles() shows
 * what a folder ended up with.
 */
#include "testkit/UpdateSite.h"

#include "delta/ChunkIndexWriter.h"
#include "delta/ChunkedDeflate.h"
#include "support/clsCompression.h"
#include "support/modFileTime.h"
#include "update/EntryName.h"
#include "update/Manifest.h"

#include <random>
#include <stdexcept>

namespace patchmere::testkit {

std::filesystem::path packedPath(const std::filesystem::path& folder, const std::string& name) {
    auto path = entryPath(folder, name);
    // Appends to the file name and keeps its extension: a.dat becomes a.dat.zlib.
    path += ".zlib";
    return path;
}

namespace {

// Call it once the container is complete, since the packed size is read from disk. Both sizes are
// narrowed to 32 bits, so they must stay below 2 GiB.
FileEntry entryOf(const PublishedFile& file, const std::filesystem::path& packed) {
    FileEntry entry;
    entry.Name = file.name;
    entry.Size = static_cast<std::int32_t>(file.content.size());
    entry.CompressedSize = static_cast<std::int32_t>(std::filesystem::file_size(packed));
    entry.Stamp = file.stamp;
    return entry;
}

} // namespace

FileEntry publishFile(const std::filesystem::path& folder, const PublishedFile& file) {
    const auto packed = packedPath(folder, file.name);
    std::filesystem::create_directories(packed.parent_path());
    // The compressor reads from a file, so the content needs one. The name is fixed, so two calls
    // must not publish into the same folder at once.
    const auto source = folder / "publishing.source";
    writeFile(source, file.content);
    clsCompression compressor;
    if (compressor.CompressFile(source, packed, 6) != 0)
        throw std::runtime_error("cannot publish " + file.name);
    // Removed so that the folder holds published files only.
    std::filesystem::remove(source);
    return entryOf(file, packed);
}

FileEntry publishChunkedFile(const std::filesystem::path& folder, const PublishedFile& file) {
    const auto packed = packedPath(folder, file.name);
    std::filesystem::create_directories(packed.parent_path());
    const auto source = folder / "publishing.source";
    writeFile(source, file.content);
    const ChunkIndex index = writeChunkedContainer(source, packed, {});
    std::filesystem::remove(source);
    const auto indexBytes = encodeChunkIndex(index);
    // Extends a temporary copy of the path, because entryOf() still needs packed to name the
    // container.
    writeFile(std::filesystem::path(packed) += ".idx", std::string(indexBytes.begin(), indexBytes.end()));
    return entryOf(file, packed);
}

LauncherDescription publishLauncherChannel(const std::filesystem::path& folder, const std::string& program,
                                           const std::string& version, LauncherPlatform platform) {
    std::filesystem::create_directories(folder);
    const auto source = folder / "publishing.source";
    const auto container = folder / launcherContainerName(platform);
    writeFile(source, program);
    clsCompression compressor;
    if (compressor.CompressFile(source, container, 9) != 0)
        throw std::runtime_error("cannot publish the launcher");
    std::filesystem::remove(source);
    LauncherDescription description;
    description.platform = platform;
    description.version = LauncherVersion::parse(version).value();
    // The size and the hash describe the unpacked program, packedSize the container, which
    // therefore has to be written first.
    description.size = static_cast<std::int32_t>(program.size());
    description.packedSize = static_cast<std::int32_t>(std::filesystem::file_size(container));
    description.sha256 = sha256({reinterpret_cast<const std::uint8_t*>(program.data()), program.size()});
    writeFile(folder / launcherDescriptionName(platform), launcherDescriptionText(description));
    return description;
}

FileList publish(const std::filesystem::path& folder, const std::vector<PublishedFile>& files,
                 const std::string& manifestName) {
    FileList entries;
    for (const auto& file : files)
        entries.push_back(publishFile(folder, file));
    writeManifest(folder / manifestName, entries);
    return entries;
}

void placeLocal(const std::filesystem::path& folder, const std::string& name, const std::string& content,
                const CalendarTime& stamp) {
    const auto path = entryPath(folder, name);
    writeFile(path, content);
    // Stamped last, because writing the content sets the time to now.
    modFileTime::WriteFileTime(path, stamp, modFileTime::LastWriteTime);
}

std::set<std::string> listFiles(const std::filesystem::path& folder) {
    std::set<std::string> result;
    // The iterator throws on a missing folder; here that counts as an empty one.
    if (!std::filesystem::exists(folder))
        return result;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            result.insert(item.path().lexically_relative(folder).generic_string());
    return result;
}

std::string patterned(std::size_t size, unsigned seed) {
    // The standard fixes this generator's sequence, so equal size and seed give equal bytes on
    // each platform.
    std::mt19937 random(seed);
    static constexpr std::string_view phrase = "the quick brown fox jumps over the lazy dog; ";
    std::string result;
    result.reserve(size);
    while (result.size() < size) {
        // Runs are 16 to 79 bytes long: a draw of 100 gives 16 + 36 = 52. The inner loops cut the
        // last run off at size.
        const std::size_t run = 16 + random() % 64;
        if (random() % 2 == 0) {
            for (std::size_t i = 0; i < run && result.size() < size; ++i)
                result.push_back(static_cast<char>(random() & 0xFF));
        } else {
            for (std::size_t i = 0; i < run && result.size() < size; ++i)
                result.push_back(phrase[i % phrase.size()]);
        }
    }
    return result;
}

// m_root is declared before m_server, so the folder exists when the server starts and is removed
// only after the server has stopped.
UpdateSite::UpdateSite() : m_server(m_root.path()) {}

void UpdateSite::publishServerList(const std::string& text) {
    writeFile(m_root / "update/connect.ini", text);
}

void UpdateSite::publish(const std::string& urlFolder, const std::string& manifestName, const Files& files) {
    std::vector<PublishedFile> published;
    for (const auto& [name, content] : files)
        published.push_back({name, content});
    // Drops the leading "/", as joining an absolute path would discard m_root: "/update/" becomes
    // "update/". An empty urlFolder makes substr() throw.
    const std::filesystem::path folder = m_root.path() / urlFolder.substr(1);
    // With no files publishFile() never runs, so the manifest's folder is created here.
    std::filesystem::create_directories(folder);
    testkit::publish(folder, published, manifestName);
}

} // namespace patchmere::testkit
