#include "tools/publish/SiteBuilder.h"

#include "delta/ChunkIndexParser.h"
#include "delta/ChunkIndexWriter.h"
#include "delta/ChunkedDeflate.h"
#include "delta/DeltaThreshold.h"
#include "support/AnsiName.h"
#include "support/ContainerHeader.h"
#include "support/NativeFile.h"
#include "support/PathInside.h"
#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"
#include "support/clsCompression.h"
#include "support/modFileTime.h"
#include "tools/publish/BuildState.h"
#include "tools/publish/PublishedIndex.h"
#include "update/EntryName.h"
#include "update/FileCurrency.h"
#include "update/Manifest.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// A manifest's Count is a signed 16-bit value.
constexpr std::size_t maxEntries = 32767;

struct SourceFile {
    std::string name;
    fs::path path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    fs::path container;
    fs::path staged; ///< where a new container waits until every compression has succeeded
    std::uint64_t containerSize = 0;
    bool indexed = false; ///< large enough for a chunked container and its index
    fs::path index;
    fs::path stagedIndex;
    std::uint64_t indexSize = 0;
    std::uint64_t previousIndexSize = 0; ///< the index the last build left beside the container; 0: none
    std::optional<UpdateCost> cost;
    std::string costProblem; ///< why the previous index could not be compared, when it could not
};

fs::path normalFolder(const fs::path& path) {
    fs::path result = fs::weakly_canonical(fs::absolute(path)).lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path())
        result = result.parent_path();
    return result;
}

std::string manifestNameOf(const fs::path& relative, const fs::path& path) {
    std::string name;
    for (const auto& part : relative) {
        const auto bytes = ansiName::fromPath(part);
        if (!bytes)
            throw RuntimeError("build: cannot publish \"" + ansiName::forMessage(path) +
                               "\": its name has characters outside the system's ANSI code page");
        const std::string& text = *bytes;
        if (text.find('\\') != std::string::npos)
            throw RuntimeError("build: cannot publish \"" + path.string() +
                               "\": its name holds a \"\\\", which manifests use between folders");
        if (!name.empty())
            name += '\\';
        name += text;
    }
    if (auto reason = unsafeEntryName(name))
        throw RuntimeError("build: cannot publish \"" + path.string() + "\": " + *reason);
    return name;
}

// The launcher's own files at the top are refused by the name rule every manifest follows. A
// server's entry named like a client program could take that program out of the program folder
// (launchers that move left-over copies into the server's folder), so a server's site may list none;
// the client programs themselves are what the primary manifest is for.
void refuseClientProgram(const std::string& name, const fs::path& path, const std::string& manifestName) {
    if (manifestName == "MASTER1.DAT" || !FileCurrency::isLauncherFile(name))
        return;
    throw RuntimeError("build: cannot publish \"" + path.string() + "\": \"" + name +
                       "\" at the top of the folder is one of the launcher's client programs (client*.exe), "
                       "which only a MASTER1.DAT site may list");
}

std::vector<SourceFile> scanSource(const fs::path& source, const std::string& manifestName,
                                   std::vector<std::string>& warnings) {
    std::vector<SourceFile> files;
    std::error_code error;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, error);
    const fs::recursive_directory_iterator end;
    fs::path reading = source;
    for (;;) {
        if (error)
            throw RuntimeError("build: cannot read \"" + reading.string() + "\": " + error.message());
        if (it == end)
            break;
        const fs::directory_entry& entry = *it;
        reading = entry.path();
        // No manifest may list a hidden name (it would count as missing on every run), and the
        // build's own state and temporary files start with ".": all are skipped, not refused, so a
        // source tree kept under version control publishes as it stands.
        if (nativeFile::isHiddenOnAnySystem(entry.path())) {
            if (entry.is_directory(error))
                it.disable_recursion_pending();
        } else if (!entry.is_directory(error) && entry.is_regular_file(error)) {
            SourceFile file;
            file.path = entry.path();
            file.name = manifestNameOf(entry.path().lexically_relative(source), entry.path());
            refuseClientProgram(file.name, file.path, manifestName);
            file.size = entry.file_size(error);
            if (!error)
                file.modified = entry.last_write_time(error).time_since_epoch().count();
            if (error)
                throw RuntimeError("build: cannot read \"" + file.path.string() + "\": " + error.message());
            if (file.size == 0) {
                warnings.push_back(
                    "skipped the empty file \"" + file.name + "\": an empty file will fail for " +
                    "players (the updater cannot install it), so " + manifestName + " does not list it");
            } else {
                files.push_back(std::move(file));
            }
        }
        error.clear();
        it.increment(error);
    }
    return files;
}

std::uint32_t statedSize(const fs::path& container) {
    std::ifstream in(container, std::ios::binary);
    const auto size = ContainerHeader::read(in);
    if (!size)
        throw RuntimeError("build: cannot read back the container \"" + container.string() + "\"");
    return static_cast<std::uint32_t>(*size);
}

// The index the last build left beside the container, read before anything replaces it.
std::optional<ChunkIndex> readPreviousIndex(SourceFile& file) {
    if (file.previousIndexSize == 0)
        return std::nullopt;
    std::ifstream in(file.index, std::ios::binary);
    std::vector<std::uint8_t> bytes(file.previousIndexSize);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in || in.peek() != std::ifstream::traits_type::eof()) {
        file.costProblem = "it is gone or changed since that build";
        return std::nullopt;
    }
    try {
        return parseChunkIndex(bytes);
    } catch (const RuntimeError& error) {
        file.costProblem = error.what();
        return std::nullopt;
    }
}

void compressIndexed(SourceFile& file, int level, unsigned threads) {
    const std::optional<ChunkIndex> previous = readPreviousIndex(file);
    const ChunkIndex index =
        writeChunkedContainer(file.path, file.staged, {ChunkParameters{}, level, threads});
    const std::vector<std::uint8_t> bytes = encodeChunkIndex(index);
    writeFileAtomically(file.stagedIndex, bytes);
    file.indexSize = bytes.size();
    if (previous) {
        file.cost = updateCost(*previous, index);
        if (!file.cost)
            file.costProblem = "it cuts the file into chunks with other parameters";
    }
}

void compressOne(SourceFile& file, clsCompression& compressor, int level, unsigned threads) {
    fs::create_directories(file.staged.parent_path());
    if (file.indexed) {
        compressIndexed(file, level, threads);
    } else {
        const std::int32_t code =
            compressor.CompressFile(file.path, file.staged, static_cast<std::int16_t>(level));
        if (code != Z_OK)
            throw RuntimeError("build: compressing \"" + file.path.string() + "\" failed with zlib code " +
                               std::to_string(code));
    }
    file.containerSize = fs::file_size(file.staged);
    // The manifest lists the size and time seen before compressing; a file rewritten meanwhile
    // would be published with the wrong ones.
    std::error_code error;
    const auto sizeNow = fs::file_size(file.path, error);
    const auto modifiedNow = error ? 0 : fs::last_write_time(file.path, error).time_since_epoch().count();
    if (error || sizeNow != file.size || modifiedNow != file.modified || statedSize(file.staged) != file.size)
        throw RuntimeError("build: \"" + file.path.string() +
                           "\" changed while it was being published; build again");
}

// Threads for the big file at position in work, which holds its indexed files first: one each while
// there are at least as many big files left as jobs (a file per thread wastes nothing), the jobs
// shared among the last ones, so that no core idles while one big file is compressed alone.
unsigned threadsFor(std::size_t position, std::size_t indexedFiles, unsigned jobs) {
    const auto left = static_cast<unsigned>(indexedFiles - position);
    return (jobs + left - 1) / left;
}

// Files in work's order (largest first), up to jobs of them at a time, each taken by the next
// worker free; a big file's segments share the jobs as threadsFor says.
void compressAll(std::vector<SourceFile*>& work, int level, unsigned jobs, const BuildProgress& progress) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::size_t done = 0;
    std::uint64_t doneBytes = 0;
    std::uint64_t totalBytes = 0;
    std::size_t indexedFiles = 0;
    for (const SourceFile* file : work) {
        totalBytes += file->size;
        indexedFiles += file->indexed ? 1 : 0;
    }
    std::exception_ptr failure;

    auto worker = [&] {
        clsCompression compressor;
        while (!stop) {
            const std::size_t index = next++;
            if (index >= work.size())
                return;
            try {
                const unsigned threads = index < indexedFiles ? threadsFor(index, indexedFiles, jobs) : 1;
                compressOne(*work[index], compressor, level, threads);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                stop = true;
                return;
            }
            std::lock_guard lock(mutex);
            ++done;
            doneBytes += work[index]->size;
            if (progress)
                progress(done, work.size(), doneBytes, totalBytes);
        }
    };

    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < std::min<std::size_t>(jobs, work.size()); ++i)
            helpers.emplace_back(worker);
        worker();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Staged containers that did not make it into place are removed whatever ends the build.
class StagedCleanup {
public:
    explicit StagedCleanup(const std::vector<SourceFile*>& work) : m_work(work) {}
    ~StagedCleanup() {
        std::error_code ignored;
        for (const SourceFile* file : m_work) {
            fs::remove(file->staged, ignored);
            fs::remove(file->stagedIndex, ignored);
        }
    }
    StagedCleanup(const StagedCleanup&) = delete;
    StagedCleanup& operator=(const StagedCleanup&) = delete;

private:
    const std::vector<SourceFile*>& m_work;
};

fs::path containerOf(const fs::path& out, const std::string& name) {
    fs::path container = entryPath(out, name);
    container += ".zlib";
    return container;
}

// The length of path, or nullopt when it is not there.
std::optional<std::uint64_t> lengthOf(const fs::path& path) {
    std::error_code error;
    const auto length = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    return length;
}

// Whether the last build's container of file can stand: made from the same bytes at the same level,
// still as long as it was, with its index when the file is large enough for one and without one
// when it is not (an older build's container of a big file has none).
// Whether launchers read the index beside container: one of an older format would leave every
// player with full downloads of the file until it changed.
bool indexStillRead(const fs::path& container) {
    try {
        return readPublishedIndexTop(container).has_value();
    } catch (const RuntimeError&) {
        return false;
    }
}

bool canKeep(const SourceFile& file, const BuildState& previous, int level) {
    const auto known = previous.entries.find(file.name);
    if (previous.level != level || known == previous.entries.end())
        return false;
    const BuildStateEntry& entry = known->second;
    if (entry.size != file.size || entry.modified != file.modified ||
        lengthOf(file.container) != entry.containerSize)
        return false;
    if (!file.indexed)
        return entry.indexSize == 0;
    return entry.indexSize != 0 && lengthOf(file.index) == entry.indexSize && indexStillRead(file.container);
}

// Moves a file's staged container, and its staged index, over the published ones; a container made
// without an index takes an index left by an earlier build away with it.
std::error_code moveIntoPlace(const SourceFile& file) {
    if (const std::error_code error = nativeFile::replaceFile(file.staged, file.container))
        return error;
    std::error_code error;
    if (file.indexed)
        error = nativeFile::replaceFile(file.stagedIndex, file.index);
    else
        fs::remove(file.index, error);
    if (error) {
        // The old index describes the old container; nothing may offer it for the new one.
        std::error_code ignored;
        fs::remove(file.index, ignored);
    }
    return error;
}

// Hidden, so that neither a build nor the updater ever takes it for a published file.
fs::path stagedPathOf(const fs::path& container) {
    std::string name = ".";
    name += container.filename().string();
    name += ".part";
    return container.parent_path() / name;
}

BuildResult build(const BuildOptions& options, const BuildProgress& progress) {
    if (options.level < 0 || options.level > 9)
        throw RuntimeError("build: the compression level must be 0-9, not " + std::to_string(options.level));
    if (!fs::is_directory(options.source))
        throw RuntimeError("build: the source folder \"" + options.source.string() + "\" does not exist");
    const fs::path source = normalFolder(options.source);
    const fs::path out = normalFolder(options.out);
    if (isInside(out, source))
        throw RuntimeError("build: the update folder \"" + options.out.string() +
                           "\" lies inside the source folder \"" + options.source.string() +
                           "\"; it would publish its own containers");

    BuildResult result;
    std::vector<SourceFile> files = scanSource(source, options.manifestName, result.warnings);
    if (files.empty())
        throw RuntimeError("build: \"" + options.source.string() +
                           "\" holds no non-empty file to publish; a manifest needs at least one entry");
    if (files.size() > maxEntries)
        throw RuntimeError("build: \"" + options.source.string() + "\" holds " +
                           std::to_string(files.size()) + " files; a manifest lists at most " +
                           std::to_string(maxEntries));
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });

    fs::create_directories(out);
    const fs::path statePath = buildStatePath(out, options.manifestName);
    const BuildState previous = BuildState::load(statePath);

    std::vector<SourceFile*> work;
    for (SourceFile& file : files) {
        try {
            workBufferLength(static_cast<std::int64_t>(file.size));
        } catch (const RuntimeError&) {
            throw RuntimeError("build: \"" + file.path.string() + "\" is too large for a .zlib container (" +
                               std::to_string(file.size) + " bytes)");
        }
        file.container = containerOf(out, file.name);
        file.staged = stagedPathOf(file.container);
        file.indexed = file.size >= smallestIndexedFile;
        file.index = indexPathOf(file.container);
        file.stagedIndex = stagedPathOf(file.index);
        const auto known = previous.entries.find(file.name);
        if (canKeep(file, previous, options.level)) {
            file.containerSize = known->second.containerSize;
            file.indexSize = known->second.indexSize;
            ++result.kept;
        } else {
            if (file.indexed && known != previous.entries.end())
                file.previousIndexSize = known->second.indexSize;
            work.push_back(&file);
        }
    }

    StagedCleanup cleanup(work);
    // Largest first, so that no single big file is left to run alone at the end.
    std::vector<SourceFile*> order = work;
    std::stable_sort(order.begin(), order.end(),
                     [](const SourceFile* a, const SourceFile* b) { return a->size > b->size; });
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    compressAll(order, options.level, options.jobs == 0 ? cores : options.jobs, progress);

    const fs::path manifestPath = out / options.manifestName;
    for (SourceFile* file : work) {
        if (const std::error_code error = moveIntoPlace(*file)) {
            // Some containers already changed under the old manifest; no manifest beats a wrong one.
            std::error_code ignored;
            fs::remove(manifestPath, ignored);
            throw RuntimeError("build: cannot move the new container \"" + file->container.string() +
                               "\" or its index into place: " + error.message() + "; the old " +
                               options.manifestName + " was removed, build again");
        }
        result.compressed.push_back(file->name);
    }
    std::sort(result.compressed.begin(), result.compressed.end());

    FileList entries;
    BuildState state;
    state.level = options.level;
    for (const SourceFile& file : files) {
        FileEntry entry;
        entry.Name = file.name;
        entry.Size = static_cast<std::int32_t>(file.size);
        entry.CompressedSize = static_cast<std::int32_t>(file.containerSize);
        entry.Reserved = 0;
        entry.Stamp = modFileTime::ReadFileTime(file.path, modFileTime::LastWriteTime);
        entries.push_back(entry);
        state.entries[file.name] = {file.size, file.modified, file.containerSize, file.indexSize};
        result.sourceBytes += file.size;
        result.containerBytes += file.containerSize;
        result.indexed += file.indexed ? 1 : 0;
        if (file.cost)
            result.updateCosts.push_back({file.name, *file.cost});
        else if (!file.costProblem.empty())
            result.warnings.push_back("the previous index of \"" + file.name +
                                      "\" cannot be compared with the new " + "one (" + file.costProblem +
                                      "); its update cost is not known");
    }
    result.listed = entries.size();

    try {
        state.save(statePath);
    } catch (const RuntimeError& error) {
        std::error_code ignored;
        fs::remove(statePath, ignored);
        result.warnings.push_back(std::string(error.what()) + "; the next build compresses every file again");
    }
    writeManifest(manifestPath, entries);

    // Only containers that an earlier build made and that nothing lists any more.
    for (const auto& [name, known] : previous.entries) {
        (void)known;
        if (state.entries.count(name) != 0 || unsafeEntryName(name))
            continue;
        std::error_code error;
        const fs::path container = containerOf(out, name);
        if (fs::remove(container, error))
            ++result.removed;
        fs::remove(indexPathOf(container), error);
    }
    return result;
}

} // namespace

fs::path buildStatePath(const fs::path& out, const std::string& manifestName) {
    return out / ("." + manifestName + ".publish-state");
}

BuildResult buildSite(const BuildOptions& options, const BuildProgress& progress) {
    try {
        return build(options, progress);
    } catch (const fs::filesystem_error& error) {
        throw RuntimeError(std::string("build: ") + error.what());
    }
}

} // namespace patchmere
