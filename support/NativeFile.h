#pragma once

#include <cstdio>
#include <filesystem>
#include <system_error>

// The few file operations whose meaning differs between Windows and Linux and that the updater's
// promises rest on: exclusive creation, durable replacement and what a plain listing shows.
namespace patchmere::nativeFile {

/// Opens path for writing as a new, empty file, refusing a name that already exists (errno EEXIST).
/// nullptr with errno set on failure.
std::FILE* createExclusive(const std::filesystem::path& path);

/// Opens path for writing as an empty file, creating it or emptying the one there. nullptr with
/// errno set on failure.
std::FILE* createOrEmpty(const std::filesystem::path& path);

/// Opens path for appending, creating it when absent; every write goes to the end of the file, even
/// when another process appends to it too, and another process may rename or delete it meanwhile.
/// Not inherited by programs the process starts. nullptr with errno set on failure.
std::FILE* openForAppend(const std::filesystem::path& path);

/// Writes file's buffered and cached data through to the disk. 0, or -1 with errno set.
int syncToDisk(std::FILE* file);

/// Renames source over target, replacing it, and makes the rename durable. On Windows a target
/// that another process holds open (a virus scanner, the running client) is retried for about
/// two seconds before giving up. Returns the error of the last attempt, empty on success; on
/// failure target is as it was and source is still in place.
std::error_code replaceFile(const std::filesystem::path& source, const std::filesystem::path& target);

/// Whether a plain listing skips this file or folder: on Windows when it carries the hidden or
/// system attribute, elsewhere when its name starts with ".".
bool isHidden(const std::filesystem::path& path);

/// Whether the file or folder carries Windows' hidden or system attribute (never elsewhere).
bool hasHiddenAttribute(const std::filesystem::path& path);

/// Whether the file or folder's name starts with ".", which hides it from a plain listing on Linux
/// and marks the updater's and the publisher's own working files on every system.
bool hasDotName(const std::filesystem::path& path);

/// Whether a plain listing on either system skips it: a name starting with "." or Windows' hidden or
/// system attribute. Files one system hides are published for neither.
bool isHiddenOnAnySystem(const std::filesystem::path& path);

/// Whether a plain listing of exactly this path finds a file: a regular file that is not hidden.
/// Hidden means the hidden or system attribute on Windows, a name starting with "." elsewhere.
bool isVisibleFile(const std::filesystem::path& path);

} // namespace patchmere::nativeFile
