#pragma once

#include "support/FileTimeConversion.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <optional>

// The only place that talks to the operating system about file times and the local offset:
// Win32 on Windows, stat/statx and futimens elsewhere.
namespace patchmere::fileTimePlatform {

/// A file's three times as UTC file times.
struct FileTimes {
    fileTime::FileTime creation = 0;
    fileTime::FileTime lastAccess = 0;
    fileTime::FileTime lastWrite = 0;
};

/// A regular file's length and last-write time (UTC), read together.
struct RegularFileFacts {
    std::uint64_t size = 0;
    fileTime::FileTime lastWrite = 0;
};

/// Whether the platform can set a file's creation time (Linux cannot).
extern const bool canSetCreationTime;

/// The three times of an existing file that is not a folder; empty when they cannot be read.
/// Where the file system records no creation time, creation is 0.
std::optional<FileTimes> readFileTimes(const std::filesystem::path& path);

/// Length and last-write time of path when it is a regular file (links followed), in one call to
/// the platform; empty when it is absent, not a regular file, or cannot be read.
std::optional<RegularFileFacts> readRegularFileFacts(const std::filesystem::path& path);

/// Opens path for reading and writing (creating it empty when absent) and sets the times that are
/// given (creation, last access, last write), leaving the others alone. False when the file cannot
/// be opened or the times cannot be set.
bool writeFileTimes(const std::filesystem::path& path,
                    const std::array<std::optional<fileTime::FileTime>, 3>& times);

/// Local time minus UTC, in 100-ns units, in force at the moment now (daylight saving included),
/// for the process's time zone.
std::int64_t localOffsetAt(std::time_t now);

} // namespace patchmere::fileTimePlatform
