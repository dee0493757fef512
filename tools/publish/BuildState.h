#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace patchmere {

/// What a build knew about one published file: the source's size and last-write time when its
/// container was made, the container's length and its chunk index's.
struct BuildStateEntry {
    std::uint64_t size = 0;
    std::int64_t modified = 0; ///< last-write time in the file clock's ticks
    std::uint64_t containerSize = 0;
    std::uint64_t indexSize = 0; ///< 0 when the container has no index

    bool operator==(const BuildStateEntry&) const = default;
};

/// The record a build keeps beside its manifest so that the next build can keep the containers of
/// unchanged files. It is a cache: a missing, unreadable or foreign record only costs a full build.
class BuildState {
public:
    /// Reads the record at path; a missing or malformed record reads as empty. A record from before
    /// chunk indexes reads with no index for any container.
    static BuildState load(const std::filesystem::path& path);
    /// Replaces the record at path atomically. Throws RuntimeError naming the file on failure.
    void save(const std::filesystem::path& path) const;

    /// The compression level the containers were made with; -1 when unknown.
    int level = -1;
    /// By manifest name.
    std::map<std::string, BuildStateEntry> entries;
};

} // namespace patchmere
