#pragma once

#include <filesystem>
#include <system_error>

// Durability in batches: many files written, then flushed to disk together, then renamed into
// place without a flush each.
namespace patchmere::nativeFile {

/// Whether syncFileSystem() is available here; where it is not, files are flushed one by one.
bool canSyncFileSystem();

/// Flushes everything written to the file system holding path (a file or folder on it) to disk:
/// data, file times and folder entries alike. Returns the error, empty on success.
std::error_code syncFileSystem(const std::filesystem::path& path);

/// An identity of the file system holding path, equal for paths on the same one; 0 when unknown.
unsigned long long fileSystemOf(const std::filesystem::path& path);

/// Renames source over target, replacing it, without flushing the folder: a later
/// syncFileSystem() makes it durable. On Windows a target held open by another process is
/// retried as replaceFile() does. Returns the error; on failure both files are as they were.
std::error_code renameOver(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace patchmere::nativeFile
