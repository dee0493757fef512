#include "update/StagedFile.h"

#include "support/FileSystemSync.h"
#include "support/TemporaryName.h"
#include "support/modFileTime.h"
#include "update/EntryName.h"

#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

// The folder for the temporary file: the target's own, or the nearest one above it inside folder
// that exists (the target's folders are created only at its turn).
fs::path stagingFolderFor(const fs::path& folder, const fs::path& target) {
    std::error_code error;
    fs::path candidate = target.parent_path();
    while (candidate != folder && candidate.has_relative_path() && !fs::is_directory(candidate, error))
        candidate = candidate.parent_path();
    return candidate == target.parent_path() ? fs::path{} : candidate;
}

} // namespace

std::optional<fs::path> partialFileOf(const fs::path& target, bool previous) {
    std::error_code error;
    if (!fs::is_directory(target.parent_path(), error))
        return std::nullopt;
    return partialSibling(target, previous);
}

StagedFile::StagedFile(fs::path folder, fs::path target, CalendarTime stamp, bool partial)
    : m_folder(std::move(folder)), m_target(std::move(target)), m_stamp(stamp) {
    const auto partialPath = partial ? partialFileOf(m_target) : std::nullopt;
    if (partialPath) {
        m_partial = true;
        m_output.emplace(ReplacementFile::atFixedName(m_target, "DownloadFile", *partialPath));
    } else {
        m_output.emplace(m_target, "DownloadFile", stagingFolderFor(m_folder, m_target));
    }
}

StagedFile::~StagedFile() {
    abandon();
}

void StagedFile::write(const void* data, std::size_t size) {
    m_output->write(data, size);
}

void StagedFile::finishWriting() {
    m_output->flush();
    if (nativeFile::canSyncFileSystem()) {
        // The whole file system is flushed for many files at once later; a closed file costs no
        // handle meanwhile.
        m_output->close();
        stamp();
    }
}

// Only once the writing handle is closed: Windows gives a file the moment its writer closes,
// over a time set while the writer was still open.
void StagedFile::stamp() {
    if (m_stamped)
        return;
    if (m_stamp.Day != 0)
        modFileTime::WriteFileTime(m_output->temporaryPath(), m_stamp, modFileTime::LastWriteTime);
    m_stamped = true;
}

void StagedFile::makeDurable() {
    m_output->makeDurable();
    stamp();
}

void StagedFile::commit(ReplacementFile::Durability durability) {
    if (durability == ReplacementFile::Durability::SyncHere)
        makeDurable();
    stamp();
    createEntrySubfolders(m_folder, m_target);
    m_output->commit(durability);
    m_partial = false;
}

void StagedFile::abandon() noexcept {
    if (m_partial && m_output)
        m_output->keepUnfinished();
    m_output.reset();
}

} // namespace patchmere
