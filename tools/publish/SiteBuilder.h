#pragma once

#include "tools/publish/UpdateCost.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace patchmere {

/// What `build` publishes and how.
struct BuildOptions {
    std::filesystem::path source; ///< the folder whose files are published
    std::filesystem::path out;    ///< the update folder: containers and the manifest
    std::string manifestName = "MASTER1.DAT";
    int level = 9; ///< zlib level, 0-9
    unsigned jobs =
        0; ///< threads compressing at a time (files, or segments of a big file); 0 for one per core
};

/// What rebuilding one file with a chunk index costs a player who has its previous version.
struct FileUpdateCost {
    std::string name; ///< the manifest entry's Name
    UpdateCost cost;
};

/// What a build did.
struct BuildResult {
    std::size_t listed = 0;              ///< entries in the manifest
    std::vector<std::string> compressed; ///< names whose containers this build wrote, in manifest order
    std::size_t kept = 0;                ///< containers kept from an earlier build
    std::size_t removed = 0;             ///< containers of files that are no longer published
    std::uint64_t sourceBytes = 0;
    std::uint64_t containerBytes = 0;
    std::size_t indexed = 0; ///< entries whose container has a chunk index beside it
    /// For each rebuilt file whose previous container had an index too, in manifest order.
    std::vector<FileUpdateCost> updateCosts;
    std::vector<std::string> warnings;
};

/// Told after each container is written: files and source bytes done so far, of how many.
/// Calls never overlap.
using BuildProgress = std::function<void(std::size_t doneFiles, std::size_t totalFiles,
                                         std::uint64_t doneBytes, std::uint64_t totalBytes)>;

/// Publishes every regular, non-hidden, non-empty file under options.source as
/// out/<name>.zlib and lists them, sorted by name, in out/<manifestName>, which is written last and
/// atomically. A file of smallestIndexedFile bytes or more gets a chunked container and its chunk
/// index out/<name>.zlib.idx. Containers (and indexes) whose source kept its size and last-write
/// time since the last build into out are kept. Empty files are left out with a warning (the
/// updater cannot install them). Throws RuntimeError naming the file on failure; the earlier
/// manifest, containers and indexes then stand as they were.
BuildResult buildSite(const BuildOptions& options, const BuildProgress& progress = {});

/// The record of the last build into out for manifestName (a hidden file in out).
std::filesystem::path buildStatePath(const std::filesystem::path& out, const std::string& manifestName);

} // namespace patchmere
