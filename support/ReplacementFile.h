#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace patchmere {

/// A new content for a file, written beside it under a temporary name and moved over it only when
/// complete, so a failed or interrupted write never leaves a truncated or mixed file where a good one
/// stood. The temporary file is removed when the object dies without commit().
class ReplacementFile {
public:
    /// How commit() makes the content durable.
    enum class Durability {
        SyncHere,  ///< flush the file and the rename to disk one by one
        RenameOnly ///< just rename: the caller flushed it already, or a lost file costs nothing
    };

    /// Creates the temporary file in target's folder, or in stagingFolder when one is given (a
    /// folder on the same file system, for a target whose folder does not exist yet). Throws
    /// RuntimeError naming operation and target.
    ReplacementFile(std::filesystem::path target, std::string operation, std::filesystem::path stagingFolder = {});
    /// A replacement written under the fixed name temporary (created, or emptied when it exists),
    /// which keepUnfinished() can leave in place for a later attempt. Throws RuntimeError.
    static ReplacementFile atFixedName(std::filesystem::path target, std::string operation,
                                       std::filesystem::path temporary);
    ReplacementFile(ReplacementFile&& other) noexcept;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    /// Appends bytes to the temporary file. Throws RuntimeError when they cannot be written.
    void write(const void* data, std::size_t size);
    /// Hands the bytes written so far to the operating system, so that the temporary file's times
    /// can be set by its path. Throws RuntimeError when they cannot be written.
    void flush();
    /// Flushes the content to disk and closes the temporary file; nothing may be written after it.
    /// May run on another thread than the writes, never at the same time. Throws RuntimeError.
    void makeDurable();
    /// Hands the content to the operating system and closes the temporary file without waiting
    /// for the disk; nothing may be written after it. Throws RuntimeError.
    void close();
    /// Makes the content durable (unless done already, or durability says not to) and renames it
    /// over the target, whose folder must exist. Throws RuntimeError on failure,
    /// leaving the target as it was.
    void commit(Durability durability = Durability::SyncHere);

    /// Closes the temporary file and leaves it where it is instead of removing it; nothing more may
    /// be done with this object. Never throws.
    void keepUnfinished() noexcept;

    /// The temporary file's path (for diagnostics and tests).
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

private:
    ReplacementFile(std::filesystem::path target, std::string operation, std::filesystem::path temporary,
                    std::FILE* file);
    [[noreturn]] void fail(const std::string& problem, int error) const;
    void discard() noexcept;

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    std::string m_operation;
    std::FILE* m_file = nullptr;
    bool m_committed = false;
    bool m_closedUnsynced = false;
};

/// Replaces path with bytes through a ReplacementFile: path is either its old self or the new
/// content, never half written (after a power cut, with RenameOnly, possibly empty). Throws
/// RuntimeError naming path on failure.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         ReplacementFile::Durability durability = ReplacementFile::Durability::SyncHere);

} // namespace patchmere
