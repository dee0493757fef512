#pragma once

#include "support/CalendarTime.h"
#include "support/ReplacementFile.h"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace patchmere {

/// The new version of one entry's file: written under a temporary name, then complete and
/// checked, waiting for its entry's turn to replace the target. The temporary file lies beside the
/// target, or in the nearest folder that exists while the target's own folders are still to be
/// created. A file fetched in parts may be written under the entry's one partial name instead, which
/// an unfinished attempt leaves for the next one to reuse.
class StagedFile {
public:
    /// target is <folder>/<entry's name>; stamp is the entry's time (Day 0: none). Throws
    /// RuntimeError naming the target when the temporary file cannot be created.
    StagedFile(std::filesystem::path folder, std::filesystem::path target, CalendarTime stamp, bool partial);
    /// Abandons the file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    /// Appends bytes. Throws RuntimeError naming the target.
    void write(const void* data, std::size_t size);
    /// Everything is written: hands it to the system, and, where the file system is flushed as a
    /// whole later, closes and stamps it. Throws RuntimeError.
    void finishWriting();
    /// The temporary file (its file system is the one to flush).
    const std::filesystem::path& path() const { return m_output->temporaryPath(); }

    /// After finishWriting(): flushes this file alone to disk, closes and stamps it. Throws.
    void makeDurable();
    /// After finishWriting(): creates the target's missing folders and renames the file over the
    /// target; RenameOnly when it was flushed since. Throws RuntimeError, leaving the target as it was.
    void commit(ReplacementFile::Durability durability);
    /// The attempt failed: a partial file stays for the next attempt, any other goes. Never throws.
    void abandon() noexcept;

    /// The file it replaces.
    const std::filesystem::path& target() const { return m_target; }
    /// Whether the file is written under the entry's partial name.
    bool partial() const { return m_partial; }

private:
    void stamp();

    std::filesystem::path m_folder;
    std::filesystem::path m_target;
    CalendarTime m_stamp;
    bool m_partial = false;
    bool m_stamped = false;
    std::optional<ReplacementFile> m_output;
};

/// Where the entry's partial file lies (beside target), or nothing when target's folder does not
/// exist yet (such an entry is always fetched whole into a temporary of its own).
std::optional<std::filesystem::path> partialFileOf(const std::filesystem::path& target, bool previous = false);

} // namespace patchmere
